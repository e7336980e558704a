#!/usr/bin/perl
# Writes one MaxMind DB file in the shape GeoIP2 City readers look for, from
# the province text and the city text, answering exactly what the library
# answers:
#
#   perl export_mmdb.pl PROVINCE_TEXT CITY_TEXT OUT
#
# For every address, the record's subdivisions/0/names/zh-CN is the region
# SearchProvince gives (from the province text alone) and city/names/zh-CN
# is the city SearchCity gives (from the city text alone; the city text's own
# region column plays no part). Missing parts are left out of the record:
#
#   - no subdivisions where the region is 海外 (no province row holds the
#     address), so a reader's empty region means 海外;
#   - no city where no city row holds the address or its row's city is empty;
#   - no record at all where neither is there.
#
# country is {iso_code CN, names/zh-CN 中国} for the 31 mainland regions only:
# the data treats Hong Kong, Macao and Taiwan as province-level regions, while
# ISO 3166-1 and GeoIP2 data give them country codes of their own (HK, MO,
# TW), so no country is written for them rather than take a side the data
# does not state.
use strict;
use utf8;
use warnings;

use Encode qw(decode);
use FindBin;
use lib $FindBin::Bin;

use MaxMind::DB::Writer::Tree;
use VantelricRanges qw(read_rows answering_pieces dotted);

my ( $province_path, $city_path, $out_path ) = @ARGV;
die "usage: $0 PROVINCE_TEXT CITY_TEXT OUT\n" unless defined $out_path;

my %own_country = map { $_ => 1 } qw(香港 澳门 台湾);

# Names are GBK bytes in the texts and UTF-8 in the file.
sub utf8_name {
    my ($gbk) = @_;
    return decode( 'gbk', $gbk, Encode::FB_CROAK | Encode::LEAVE_SRC );
}

my $provinces = [ sort { $a->[0] <=> $b->[0] }
    @{ answering_pieces( read_rows( $province_path, 4 ) ) } ];
my $cities = [ sort { $a->[0] <=> $b->[0] }
    @{ answering_pieces( read_rows( $city_path, 5 ) ) } ];

# Every address where either answer may change, in order.
my %cuts = ( 0 => 1 );
for my $piece ( @$provinces, @$cities ) {
    $cuts{ $piece->[0] } = 1;
    $cuts{ $piece->[1] + 1 } = 1 if $piece->[1] < 2**32 - 1;
}
my @cuts = sort { $a <=> $b } keys %cuts;

# Walks both piece lists along the cuts; between two cuts both answers hold.
# Neighbouring spans with the same answers are written as one range.
my @spans;    # [first, last, region or '', city or '']
my ( $p, $c ) = ( 0, 0 );
for my $i ( 0 .. $#cuts ) {
    my $first = $cuts[$i];
    my $last  = $i < $#cuts ? $cuts[ $i + 1 ] - 1 : 2**32 - 1;
    $p++ while $p < @$provinces && $provinces->[$p][1] < $first;
    $c++ while $c < @$cities    && $cities->[$c][1] < $first;
    my $region = $p < @$provinces && $provinces->[$p][0] <= $first
        ? utf8_name( $provinces->[$p][2][0] ) : '';
    my $city = $c < @$cities && $cities->[$c][0] <= $first
        ? utf8_name( $cities->[$c][2][0] ) : '';
    if ( @spans && $spans[-1][1] + 1 == $first
        && $spans[-1][2] eq $region && $spans[-1][3] eq $city ) {
        $spans[-1][1] = $last;
    }
    else {
        push @spans, [ $first, $last, $region, $city ];
    }
}

my %types = (
    subdivisions => [ 'array', 'map' ],
    city         => 'map',
    country      => 'map',
    names        => 'map',
    iso_code     => 'utf8_string',
    'zh-CN'      => 'utf8_string',
);

# database_type GeoIP2-City: the readers of GeoIP2 City files (libmaxminddb
# users, the GeoIP2 libraries, log pipelines) accept a file by that name and
# read it with their City model. The description says whose data it is.
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 4,
    record_size              => 28,
    database_type            => 'GeoIP2-City',
    languages                => ['zh-CN'],
    description              => {
        en => 'Vantelric: province-level regions and cities of China, Hong Kong,'
            . ' Macao and Taiwan (IPv4), in the GeoIP2 City layout; not a MaxMind database',
        'zh-CN' => 'Vantelric：中国大陆、香港、澳门、台湾的省级地区与城市（IPv4），GeoIP2 City 格式',
    },
    map_key_type_callback    => sub { $types{ $_[0] } },
    remove_reserved_networks => 0,
    merge_strategy           => 'none',
);

my $country = { iso_code => 'CN', names => { 'zh-CN' => '中国' } };
for my $span (@spans) {
    my ( $first, $last, $region, $city ) = @$span;
    next if $region eq '' && $city eq '';
    my %record;
    if ( $region ne '' ) {
        $record{subdivisions} = [ { names => { 'zh-CN' => $region } } ];
        $record{country} = $country unless $own_country{$region};
    }
    $record{city} = { names => { 'zh-CN' => $city } } if $city ne '';
    $tree->insert_range( dotted($first), dotted($last), \%record );
}

open my $out, '>:raw', "$out_path.tmp" or die "$out_path.tmp: $!\n";
$tree->write_tree($out);
close $out or die "$out_path.tmp: $!\n";
rename "$out_path.tmp", $out_path or die "$out_path: $!\n";
