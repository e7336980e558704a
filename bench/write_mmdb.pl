#!/usr/bin/perl
# Writes a MaxMind DB file that answers exactly what the library answers for a
# range text, so that the benchmark's peer looks up the same ranges.
#
#   perl write_mmdb.pl FIELDS TEXT OUT
#
# FIELDS is 4 (province text: the record is {province}) or 5 (city text: the
# record is {province, city}). Names stay GBK bytes, stored as the "bytes"
# type so that they come back unchanged.
#
# The library keeps the rows sorted by start as a signed 32-bit number and
# answers for a key from the last row that starts at or below it, only when
# the key is not above that row's end. So each row answers exactly for
# [start, min(end, next start - 1)] in signed order, and these pieces never
# overlap: each is written as one range, in unsigned terms, split in two where
# it crosses from 255.255.255.255 to 0.0.0.0.
use strict;
use warnings;

use MaxMind::DB::Writer::Tree;

my ( $fields, $text_path, $out_path ) = @ARGV;
die "usage: $0 4|5 TEXT OUT\n"
    unless defined $out_path && ( $fields == 4 || $fields == 5 );

# The same cutting as the library's loader: lines at runs of CR and LF,
# classic white space trimmed, lines under 2 bytes skipped, fields at every
# TAB, exactly FIELDS of them. Addresses are read only in plain dotted
# decimal, the form of the shipped texts; any other form, which inet_addr
# might read differently, stops the set-up rather than give a different peer.
sub signed_address {
    my ($text) = @_;
    my $number = qr/(0|[1-9][0-9]{0,2})/;
    my @parts = $text =~ /\A$number\.$number\.$number\.$number\z/
        or die "$text_path: '$text' is not plain dotted decimal\n";
    die "$text_path: '$text' is not plain dotted decimal\n" if grep { $_ > 255 } @parts;
    my $value = ( $parts[0] << 24 ) | ( $parts[1] << 16 ) | ( $parts[2] << 8 ) | $parts[3];
    return $value >= 2**31 ? $value - 2**32 : $value;
}

open my $in, '<:raw', $text_path or die "$text_path: $!\n";
my $text = do { local $/; <$in> };
close $in;

my @rows;
for my $line ( split /[\r\n]+/, $text ) {
    $line =~ s/\A[\t\n\x0B\f\r ]+//;
    $line =~ s/[\t\n\x0B\f\r ]+\z//;
    next if length $line < 2;
    my @parts = split /\t/, $line, -1;
    next unless @parts == $fields;
    my %record = ( province => $parts[ $fields - 1 ] );
    $record{city} = $parts[3] if $fields == 5;
    push @rows, [ signed_address( $parts[0] ), signed_address( $parts[1] ), \%record ];
}
@rows = sort { $a->[0] <=> $b->[0] } @rows;

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 4,
    record_size              => 28,
    database_type            => 'Vantelric-Bench',
    description              => { en => 'Benchmark peer built from a range text' },
    map_key_type_callback    => sub { 'bytes' },
    remove_reserved_networks => 0,
    merge_strategy           => 'none',
);

sub dotted {
    my ($signed) = @_;
    my $value = $signed < 0 ? $signed + 2**32 : $signed;
    return join '.', map { ( $value >> $_ ) & 255 } 24, 16, 8, 0;
}

for my $i ( 0 .. $#rows ) {
    my ( $start, $end, $record ) = @{ $rows[$i] };
    # A later row with the same start wins; this one answers for nothing.
    next if $i < $#rows && $rows[ $i + 1 ][0] == $start;
    $end = $rows[ $i + 1 ][0] - 1 if $i < $#rows && $rows[ $i + 1 ][0] <= $end;
    next if $end < $start;
    if ( $start < 0 && $end >= 0 ) {
        $tree->insert_range( dotted($start), '255.255.255.255', $record );
        $tree->insert_range( '0.0.0.0', dotted($end), $record );
    }
    else {
        $tree->insert_range( dotted($start), dotted($end), $record );
    }
}

open my $out, '>:raw', "$out_path.tmp" or die "$out_path.tmp: $!\n";
$tree->write_tree($out);
close $out or die "$out_path.tmp: $!\n";
rename "$out_path.tmp", $out_path or die "$out_path: $!\n";
