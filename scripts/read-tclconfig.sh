#!/bin/sh
# Prints the settings of a Tcl installation that the build needs, one
# NAME=value line each, read from its tclConfig.sh:
#     read-tclconfig.sh /path/to/tclConfig.sh
# tclConfig.sh is a shell fragment whose values may refer to each other
# (${VERSION} and the like), so the shell reads it rather than a pattern.
set -e
case $1 in
    /*) config=$1 ;;
    *) config=./$1 ;;
esac
. "$config"
for name in TCL_VERSION TCL_MAJOR_VERSION TCL_PATCH_LEVEL TCL_PREFIX \
            TCL_EXEC_PREFIX TCL_INCLUDE_SPEC TCL_STUB_LIB_PATH TCL_STUB_LIB_SPEC; do
    eval "value=\${$name-}"
    printf '%s=%s\n' "$name" "$value"
done
