# Prints the auto_path entry of this tclsh that a package folder with a
# shared library should be installed into, for the install prefix given as
# argument (default /usr/local): below the prefix, tclsh's architecture
# directory (lib/tcltk/<triplet> on Debian) first, then lib/tcltk, then any
# other entry below prefix/lib, then any below the prefix.  Prints nothing
# when no entry lies below the prefix.  Tcl's own script library
# (tcl8.6, tcl9.0, ...) and the entries inside Tcl 9's built-in zip file
# system (//zipfs:/...) never qualify.
set prefix [expr {$argc > 0 ? [lindex $argv 0] : "/usr/local"}]
set prefix [string trimright $prefix /]
foreach pattern [list $prefix/lib/tcltk/*-* $prefix/lib/tcltk $prefix/lib/* \
	$prefix/lib $prefix/*] {
    foreach dir $auto_path {
	if {[string match $pattern $dir]
		&& ![string match {tcl[0-9]*} [file tail $dir]]
		&& ![string match //zipfs:* $dir]} {
	    puts $dir
	    exit 0
	}
    }
}
