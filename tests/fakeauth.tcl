# A stand-in for a server a hostile script controls: it accepts
# connections on 127.0.0.1, declines TLS and GSS encryption, asks every
# client for a cleartext password and appends what the client sends, one
# Tcl list per connection, to a record file:
#	user NAME password TEXT	the user of the startup packet and the
#				client's PasswordMessage
#	user NAME none		the client hung up without sending one
# and then refuses the connection.
#
#	tclsh fakeauth.tcl PORTFILE RECORDFILE
#
# The port it listens on is written to PORTFILE once it listens (renamed
# into place, so a reader never sees half of it).  It exits after two
# minutes whatever happens.

lassign $argv portfile recordfile

proc read_exactly {sock n} {
    set data ""
    while {[string length $data] < $n} {
        set chunk [read $sock [expr {$n - [string length $data]}]]
        if {$chunk eq "" && [eof $sock]} {
            error "client closed"
        }
        append data $chunk
    }
    return $data
}

# One message body after its int32 length (which counts itself).
proc read_body {sock} {
    binary scan [read_exactly $sock 4] Iu length
    read_exactly $sock [expr {$length - 4}]
}

proc record {entry} {
    set f [open $::recordfile a]
    fconfigure $f -translation binary
    puts $f $entry
    close $f
}

proc serve {sock addr port} {
    fconfigure $sock -translation binary -blocking 1
    set user ""
    try {
        # SSLRequest and GSSENCRequest come before the startup packet.
        while 1 {
            set body [read_body $sock]
            binary scan $body Iu code
            if {$code != 80877103 && $code != 80877104} break
            puts -nonewline $sock N
            flush $sock
        }
        foreach {key value} [split [string range $body 4 end] \0] {
            if {$key eq "user"} {
                set user $value
            }
        }
        # AuthenticationCleartextPassword.
        puts -nonewline $sock [binary format aII R 8 3]
        flush $sock
        if {[read_exactly $sock 1] ne "p"} {
            error "no password message"
        }
        record [list user $user password [string trimright [read_body $sock] \0]]
        set fields "SFATAL\0VFATAL\0C28P01\0Mpassword authentication failed\0\0"
        puts -nonewline $sock [binary format aI E [expr {4 + [string length $fields]}]]$fields
        flush $sock
    } on error {} {
        record [list user $user none]
    }
    catch {close $sock}
}

set server [socket -server serve -myaddr 127.0.0.1 0]
set f [open $portfile.tmp w]
puts $f [lindex [fconfigure $server -sockname] 2]
close $f
file rename -force $portfile.tmp $portfile
after 120000 exit
vwait forever
