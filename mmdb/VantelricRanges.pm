# The library's range rule in Perl, for writers of MaxMind DB files that must
# answer exactly what the library answers for a range text.
#
# The library cuts a text into rows as read_rows does, keeps the rows sorted
# by start as a signed 32-bit number, and answers for a key from the last row
# that starts at or below it, only when the key is not above that row's end.
# So each row answers exactly for [start, min(end, next start - 1)] in signed
# order, and these pieces never overlap. answering_pieces gives them in
# unsigned terms, split in two where one crosses from 255.255.255.255 to
# 0.0.0.0.
package VantelricRanges;

use strict;
use warnings;

use Exporter 'import';
our @EXPORT_OK = qw(read_rows answering_pieces dotted);

# Addresses are read only in plain dotted decimal, the form of the shipped
# texts; any other form, which inet_addr might read differently, stops the
# writer rather than give a file that answers differently.
sub _signed_address {
    my ( $text, $path ) = @_;
    my $number = qr/(0|[1-9][0-9]{0,2})/;
    my @parts = $text =~ /\A$number\.$number\.$number\.$number\z/
        or die "$path: '$text' is not plain dotted decimal\n";
    die "$path: '$text' is not plain dotted decimal\n" if grep { $_ > 255 } @parts;
    my $value = ( $parts[0] << 24 ) | ( $parts[1] << 16 ) | ( $parts[2] << 8 ) | $parts[3];
    return $value >= 2**31 ? $value - 2**32 : $value;
}

# Reads the range text at PATH with exactly FIELDS fields per row (4 for the
# province text, 5 for the city text), cut as the library's loader cuts it:
# lines at runs of CR and LF, classic white space trimmed, lines under 2 bytes
# skipped, fields at every TAB. Returns the rows sorted by signed start, rows
# of equal start in text order: [start, end, [names]], where the names are
# the fields after the count, as GBK bytes (the region; or the city and the
# region).
sub read_rows {
    my ( $path, $fields ) = @_;
    open my $in, '<:raw', $path or die "$path: $!\n";
    my $text = do { local $/; <$in> };
    close $in;

    my @rows;
    for my $line ( split /[\r\n]+/, $text ) {
        $line =~ s/\A[\t\n\x0B\f\r ]+//;
        $line =~ s/[\t\n\x0B\f\r ]+\z//;
        next if length $line < 2;
        my @parts = split /\t/, $line, -1;
        next unless @parts == $fields;
        push @rows, [ _signed_address( $parts[0], $path ),
                      _signed_address( $parts[1], $path ),
                      [ @parts[ 3 .. $#parts ] ] ];
    }
    # Perl's sort is stable, so a later row of equal start stays later.
    return [ sort { $a->[0] <=> $b->[0] } @rows ];
}

# The address ranges each row of ROWS (as read_rows returns them) answers
# for: [first, last, names] with unsigned first and last, in the rows' order.
sub answering_pieces {
    my ($rows) = @_;
    my @pieces;
    for my $i ( 0 .. $#$rows ) {
        my ( $start, $end, $names ) = @{ $rows->[$i] };
        my $next = $i < $#$rows ? $rows->[ $i + 1 ][0] : undef;
        # A later row with the same start wins; this one answers for nothing.
        next if defined $next && $next == $start;
        $end = $next - 1 if defined $next && $next <= $end;
        next if $end < $start;
        if ( $start < 0 && $end >= 0 ) {
            push @pieces, [ $start + 2**32, 2**32 - 1, $names ], [ 0, $end, $names ];
        }
        else {
            push @pieces, [ map( { $_ < 0 ? $_ + 2**32 : $_ } $start, $end ), $names ];
        }
    }
    return \@pieces;
}

# An unsigned address as dotted decimal text.
sub dotted {
    my ($value) = @_;
    return join '.', map { ( $value >> $_ ) & 255 } 24, 16, 8, 0;
}

1;
