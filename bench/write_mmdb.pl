#!/usr/bin/perl
# Writes a MaxMind DB file that answers exactly what the library answers for a
# range text, so that the benchmark's peer looks up the same ranges.
#
#   perl write_mmdb.pl FIELDS TEXT OUT
#
# FIELDS is 4 (province text: the record is {province}) or 5 (city text: the
# record is {province, city}). Names stay GBK bytes, stored as the "bytes"
# type so that they come back unchanged. Which row answers for which
# addresses is the library's rule, kept in mmdb/VantelricRanges.pm.
use strict;
use warnings;

use FindBin;
use lib "$FindBin::Bin/../mmdb";

use MaxMind::DB::Writer::Tree;
use VantelricRanges qw(read_rows answering_pieces dotted);

my ( $fields, $text_path, $out_path ) = @ARGV;
die "usage: $0 4|5 TEXT OUT\n"
    unless defined $out_path && ( $fields == 4 || $fields == 5 );

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 4,
    record_size              => 28,
    database_type            => 'Vantelric-Bench',
    description              => { en => 'Benchmark peer built from a range text' },
    map_key_type_callback    => sub { 'bytes' },
    remove_reserved_networks => 0,
    merge_strategy           => 'none',
);

for my $piece ( @{ answering_pieces( read_rows( $text_path, $fields ) ) } ) {
    my ( $first, $last, $names ) = @$piece;
    my %record = ( province => $names->[-1] );
    $record{city} = $names->[0] if $fields == 5;
    $tree->insert_range( dotted($first), dotted($last), \%record );
}

open my $out, '>:raw', "$out_path.tmp" or die "$out_path.tmp: $!\n";
$tree->write_tree($out);
close $out or die "$out_path.tmp: $!\n";
rename "$out_path.tmp", $out_path or die "$out_path: $!\n";
