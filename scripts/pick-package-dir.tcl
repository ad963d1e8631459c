# Prints the auto_path entry of this tclsh that a package folder should be
# installed into: the first below the prefix given as argument (default
# /usr/local), else the first below /usr/lib.
set prefix [expr {$argc > 0 ? [lindex $argv 0] : "/usr/local"}]
foreach pattern [list $prefix/lib* $prefix/* /usr/lib/*] {
    foreach dir $auto_path {
        if {[string match $pattern $dir]} {
            puts $dir
            exit 0
        }
    }
}
