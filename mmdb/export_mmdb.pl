#!/usr/bin/perl
# Writes one MaxMind DB file in the shape GeoIP2 City readers look for, from
# the province text, the city text and the carrier text, answering exactly
# what the library answers:
#
#   perl export_mmdb.pl PROVINCE_TEXT CITY_TEXT [CARRIER_TEXT] OUT
#
# For every IPv4 address, the record's subdivisions/0/names/zh-CN is the
# region SearchProvince gives (from the province text alone),
# city/names/zh-CN is the city SearchCity gives (from the city text alone; the
# city text's own region column plays no part), and isp, at the top level
# where GeoIP2 ISP readers look for it, is the carrier the C interface gives
# (from the carrier text alone). Missing parts are left out of the record:
#
#   - no subdivisions where the region is 海外 (no province row holds the
#     address), so a reader's empty region means 海外;
#   - no city where no city row holds the address or its row's city is empty;
#   - no isp where no carrier row holds the address, and none at all
#     without a carrier text (a C interface built without one);
#   - no record at all where none of the three is there.
#
# country is {iso_code CN, names/zh-CN 中国} for the 31 mainland regions only:
# the data treats Hong Kong, Macao and Taiwan as province-level regions, while
# ISO 3166-1 and GeoIP2 data give them country codes of their own (HK, MO,
# TW), so no country is written for them rather than take a side the data
# does not state.
#
# The file is an IPv6 tree (ip_version 6), so that readers may look up any
# address. The IPv4 answers are written at each place an IPv6 address carries
# an IPv4 one that the library answers for (@places below); every other IPv6
# address has no record. Teredo (2001::/32) is not among them: see @places.
use strict;
use utf8;
use warnings;

use Encode qw(decode);
use FindBin;
use lib $FindBin::Bin;

use MaxMind::DB::Writer::Tree;
use Net::Works::Address;
use VantelricRanges qw(read_rows answering_pieces dotted);

# --ipv6 FILE: an IPv6 range text (data/FORMAT.md: first, last, region,
# city, carrier) whose ranges are written too, where no IPv4 answer is.
my $ipv6_path;
if ( @ARGV && $ARGV[0] eq '--ipv6' ) {
    ( undef, $ipv6_path ) = splice @ARGV, 0, 2;
}
die "usage: $0 [--ipv6 IPV6_TEXT] PROVINCE_TEXT CITY_TEXT [CARRIER_TEXT] OUT\n"
    unless defined $ARGV[-1] && ( @ARGV == 3 || @ARGV == 4 );
my ( $province_path, $city_path ) = @ARGV[ 0, 1 ];
my $carrier_path = @ARGV == 4 ? $ARGV[2] : undef;
my $out_path     = $ARGV[-1];

# The answers, one text each: the key it answers under, and the pieces of
# the text that answer (answering_pieces), sorted by first address. The
# name each piece gives is its row's first name (the region of a province
# row, the city of a city row, the carrier of a carrier row).
my @layers = (
    [ region => read_pieces( $province_path, 4 ) ],
    [ city   => read_pieces( $city_path,     5 ) ],
);
push @layers, [ isp => read_pieces( $carrier_path, 4 ) ] if defined $carrier_path;

sub read_pieces {
    my ( $path, $fields ) = @_;
    return [ sort { $a->[0] <=> $b->[0] } @{ answering_pieces( read_rows( $path, $fields ) ) } ];
}

# The record of one answer ({region, city, isp}, each '' or absent where there
# is none), or undef where the file holds no record.
my %own_country = map { $_ => 1 } qw(香港 澳门 台湾);
my $country     = { iso_code => 'CN', names => { 'zh-CN' => '中国' } };

sub record_of {
    my ($answer) = @_;
    my %record;
    if ( $answer->{region} ne '' ) {
        $record{subdivisions} = [ { names => { 'zh-CN' => $answer->{region} } } ];
        $record{country} = $country unless $own_country{ $answer->{region} };
    }
    $record{city} = { names => { 'zh-CN' => $answer->{city} } } if $answer->{city} ne '';
    $record{isp} = $answer->{isp} if ( $answer->{isp} // '' ) ne '';
    return %record ? \%record : undef;
}

my %types = (
    subdivisions => [ 'array', 'map' ],
    city         => 'map',
    country      => 'map',
    names        => 'map',
    iso_code     => 'utf8_string',
    isp          => 'utf8_string',
    'zh-CN'      => 'utf8_string',
);

# Where the IPv4 answers are written in the IPv6 tree: for each place, the
# IPv6 text of the address that carries the IPv4 address VALUE, with the bits
# after it all 0 (FILL 0) or all 1 (FILL 1).
#
# MaxMind's writer can alias ::ffff:0:0/96, 2001::/32 and 2002::/16 to the
# IPv4 data (alias_ipv6_to_ipv4), but only all three together, and its Teredo
# alias reads bits 32-63 of the address, the Teredo server's IPv4 address,
# not the client's (RFC 4380 keeps that inverted in the last 32 bits, behind
# the server, 16 bits of flags and the port, which a tree of prefixes cannot
# skip). Its answer would be the server's region, which says nothing of the
# client. So the data is written at each place of its own (a larger file),
# and a Teredo address has no record.
my @places = (
    # ::a.b.c.d: where readers look IPv4 addresses up in an IPv6 tree (so the
    # deprecated IPv4-compatible addresses answer too).
    sub { '::' . dotted( $_[0] ) },
    # ::ffff:a.b.c.d: IPv4-mapped (RFC 4291 2.5.5.2).
    sub { '::ffff:' . dotted( $_[0] ) },
    # 64:ff9b::a.b.c.d: the NAT64 well-known prefix (RFC 6052).
    sub { '64:ff9b::' . dotted( $_[0] ) },
    # 2002:AABB:CCDD::/48: 6to4 (RFC 3056), any subnet and interface id.
    sub {
        my ( $value, $fill ) = @_;
        sprintf '2002:%x:%x:%s', $value >> 16, $value & 0xffff,
            $fill ? 'ffff:ffff:ffff:ffff:ffff' : ':';
    },
);

# Names are GBK bytes in the texts and UTF-8 in the file.
sub utf8_name {
    my ($gbk) = @_;
    return decode( 'gbk', $gbk, Encode::FB_CROAK | Encode::LEAVE_SRC );
}

# The IPv4 address space cut into spans of one answer each:
# [first, last, {key => name or ''}], in order. Neighbouring spans with the
# same answer are one.
sub answer_spans {
    my ($layers) = @_;
    # Every address where an answer may change, in order.
    my %cuts = ( 0 => 1 );
    for my $pieces ( map { $_->[1] } @$layers ) {
        for my $piece (@$pieces) {
            $cuts{ $piece->[0] } = 1;
            $cuts{ $piece->[1] + 1 } = 1 if $piece->[1] < 2**32 - 1;
        }
    }
    my @cuts = sort { $a <=> $b } keys %cuts;

    # Walks every piece list along the cuts; between two cuts all answers hold.
    my @spans;
    my @at = (0) x @$layers;
    for my $i ( 0 .. $#cuts ) {
        my $first = $cuts[$i];
        my $last  = $i < $#cuts ? $cuts[ $i + 1 ] - 1 : 2**32 - 1;
        my %answer;
        for my $l ( 0 .. $#$layers ) {
            my ( $key, $pieces ) = @{ $layers->[$l] };
            $at[$l]++ while $at[$l] < @$pieces && $pieces->[ $at[$l] ][1] < $first;
            my $piece = $at[$l] < @$pieces ? $pieces->[ $at[$l] ] : undef;
            $answer{$key} = $piece && $piece->[0] <= $first ? utf8_name( $piece->[2][0] ) : '';
        }
        if ( @spans && same_answer( $spans[-1][2], \%answer ) ) {
            $spans[-1][1] = $last;
        }
        else {
            push @spans, [ $first, $last, \%answer ];
        }
    }
    return \@spans;
}

sub same_answer {
    my ( $left, $right ) = @_;
    return !grep { $left->{$_} ne $right->{$_} } keys %$left;
}

# database_type GeoIP2-City: the readers of GeoIP2 City files (libmaxminddb
# users, the GeoIP2 libraries, log pipelines) accept a file by that name and
# read it with their City model. The carrier is under isp, the key of GeoIP2
# ISP files, for readers that look a key up by its path (mmdblookup, the
# nginx geoip2 module); a file has one type, so the GeoIP2 libraries' ISP
# model, which checks it, refuses the file. The description says whose data
# it is.
# Records of 24 bits hold node numbers and data offsets below 2^24, far more
# than the tree's nodes and data take (the writer stops if they do not fit).
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 24,
    database_type            => 'GeoIP2-City',
    languages                => ['zh-CN'],
    description              => {
        en => 'Vantelric: province-level regions, cities and carriers of China,'
            . ' Hong Kong, Macao and Taiwan (IPv4, and IPv6 addresses that carry'
            . ' one), in the GeoIP2 City layout with the isp of the GeoIP2 ISP'
            . ' layout; not a MaxMind database',
        'zh-CN' => 'Vantelric：中国大陆、香港、澳门、台湾的省级地区、城市与运营商'
            . '（IPv4 及内含 IPv4 地址的 IPv6 地址），GeoIP2 City 格式，'
            . '运营商为 GeoIP2 ISP 格式的 isp',
    },
    map_key_type_callback    => sub { $types{ $_[0] } },
    remove_reserved_networks => 0,
    merge_strategy           => 'none',
);

# The IPv6 blocks that the IPv4 answers take (@places), as [first, last]
# numbers, in order: an IPv6 range gives way to them, as the library answers
# an address there by the IPv4 address it carries.
sub address_number {
    return Net::Works::Address->new_from_string( string => $_[0], version => 6 )->as_integer;
}

sub address_text {
    return Net::Works::Address->new_from_integer( integer => $_[0], version => 6 )->as_string;
}
my @carrying = map { [ address_number( $_->[0] ), address_number( $_->[1] ) ] } (
    [ '::',         '::ffff:ffff' ],
    [ '::ffff:0:0', '::ffff:ffff:ffff' ],
    [ '64:ff9b::',  '64:ff9b::ffff:ffff' ],
    [ '2002::',     '2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff' ],
);

# The parts of the range [first, last] outside the carrying blocks.
sub outside_carrying {
    my ( $first, $last ) = map { address_number($_) } @_;
    my @parts;
    for my $block (@carrying) {
        my ( $from, $to ) = @$block;
        next if $to < $first || $from > $last;
        push @parts, [ $first, $from - 1 ] if $from > $first;
        return @parts if $to >= $last;
        $first = $to + 1;
    }
    return ( @parts, [ $first, $last ] );
}

# The IPv6 ranges, where no IPv4 answer is.
if ( defined $ipv6_path ) {
    open my $text, '<:raw', $ipv6_path or die "$ipv6_path: $!\n";
    while ( my $line = <$text> ) {
        $line =~ s/\r?\n\z//;
        next if $line eq '';
        my ( $first, $last, $region, $city, $carrier ) = split /\t/, $line, -1;
        die "$ipv6_path: line $.: not five fields\n" unless defined $carrier;
        my $record = record_of(
            { region => utf8_name($region), city => utf8_name($city), isp => utf8_name($carrier) } )
            or next;
        $tree->insert_range( address_text( $_->[0] ), address_text( $_->[1] ), $record )
            for outside_carrying( $first, $last );
    }
    close $text;
}

for my $span ( @{ answer_spans( \@layers ) } ) {
    my ( $first, $last, $answer ) = @$span;
    my $record = record_of($answer) or next;
    $tree->insert_range( $_->( $first, 0 ), $_->( $last, 1 ), $record ) for @places;
}

open my $out, '>:raw', "$out_path.tmp" or die "$out_path.tmp: $!\n";
$tree->write_tree($out);
close $out or die "$out_path.tmp: $!\n";
rename "$out_path.tmp", $out_path or die "$out_path: $!\n";
