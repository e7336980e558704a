import pytest

import fixtures

import names


def test_the_34_names():
    want = set("安徽 澳门 北京 福建 甘肃 广东 广西 贵州 海南 河北 河南 黑龙江 "
               "湖北 湖南 吉林 江苏 江西 辽宁 内蒙 宁夏 青海 山东 山西 陕西 上海 "
               "四川 台湾 天津 西藏 香港 新疆 云南 浙江 重庆".split())
    assert set(names.REGIONS) == want


@pytest.mark.parametrize("country, province, want", [
    ("中国", "广东省", ("广东", "")),
    ("中国", "广东", ("广东", "")),
    ("中国", "内蒙古", ("内蒙", "")),
    ("中国", "内蒙古自治区", ("内蒙", "")),
    ("中国", "广西壮族自治区", ("广西", "")),
    ("中国", "宁夏回族自治区", ("宁夏", "")),
    ("中国", "新疆维吾尔自治区", ("新疆", "")),
    ("中国", "西藏自治区", ("西藏", "")),
    ("中国", "黑龙江省", ("黑龙江", "")),
    ("中国", "北京市", ("北京", "")),
    ("中国", "台湾省", ("台湾", "")),
    ("中国", "香港特别行政区", ("香港", "")),
    ("中国", "澳门", ("澳门", "")),
    ("香港", "", ("香港", "")),
    ("中国台湾", "台北", ("台湾", "")),
    ("澳门", "澳门半岛", ("澳门", "")),
    ("中国", "吉林延边", ("吉林", "延边")),
    ("中国", "新疆省伊犁州", ("新疆", "伊犁州")),
    ("中国", "内蒙古通辽", ("内蒙", "通辽")),
    ("中国", "", (None, "")),
    ("中国", "火星", (None, "")),
    ("美国", "加利福尼亚", (None, "")),
    ("日本", "北京", (None, "")),
    ("", "广东省", ("广东", "")),
])
def test_region_of(country, province, want):
    assert names.region_of(country, province) == want


@pytest.mark.parametrize("full, short", [
    ("安庆市", "安庆"),
    ("延边朝鲜族自治州", "延边"),
    ("黔东南苗族侗族自治州", "黔东南"),
    ("湘西土家族苗族自治州", "湘西"),
    ("海西蒙古族藏族自治州", "海西"),
    ("海南藏族自治州", "海南"),
    ("博尔塔拉蒙古自治州", "博尔塔拉"),
    ("克孜勒苏柯尔克孜自治州", "克孜勒苏"),
    ("伊犁哈萨克自治州", "伊犁"),
    ("大理白族自治州", "大理"),
    ("西双版纳傣族自治州", "西双版纳"),
    ("阿里地区", "阿里"),
    ("大兴安岭地区", "大兴安岭"),
    ("兴安盟", "兴安"),
    ("锡林郭勒盟", "锡林郭勒"),
    ("神农架林区", "神农架"),
    ("琼中黎族苗族自治县", "琼中"),
    ("定安县", "定安"),
    ("济源市", "济源"),
    ("儋州市", "儋州"),
    ("延边", "延边"),
    # nothing left to cut
    ("沙市", "沙市"),
])
def test_short_name(full, short):
    assert names.short_name(full) == short


@pytest.mark.parametrize("region, city, want", [
    ("安徽", "安庆市", ("安庆", "name")),
    ("安徽", "安庆", ("安庆", "name")),
    ("吉林", "延边朝鲜族自治州", ("延边", "name")),
    ("吉林", "延边", ("延边", "name")),
    ("吉林", "吉林市", ("吉林", "name")),
    ("青海", "海南", ("海南", "name")),
    ("山东", "莱芜市", ("济南", "former")),
    ("山东", "莱芜", ("济南", "former")),
    ("湖北", "襄樊市", ("襄阳", "former")),
    ("云南", "思茅市", ("普洱", "former")),
    ("安徽", "巢湖市", ("合肥", "former")),
    ("安徽", "安庆宿松县", ("安庆", "prefix")),
    ("吉林", "延边朝鲜族自治州龙井市", ("延边", "prefix")),
    ("北京", "朝阳区", ("北京", "self")),
    ("北京", "", ("北京", "self")),
    ("上海", "上海市", ("上海", "self")),
    ("香港", "沙田", ("香港", "self")),
    ("台湾", "台北", ("台湾", "self")),
    ("澳门", "氹仔岛", ("澳门", "self")),
    # not placed
    ("安徽", "", (None, None)),
    ("安徽", "济南市", (None, None)),  # a city of another province
    ("海南", "海南", (None, None)),  # 海南 is a city of 青海 only
    ("广东", "深圳/广州市", (None, None)),  # names two cities
    ("山东", "襄樊", (None, None)),  # a former name of Hubei
    ("安徽", "明光市", (None, None)),  # county level
])
def test_place(region, city, want):
    assert fixtures.matcher().place(region, city) == want


PROVINCES = [{"code": "11", "name": "北京市"}, {"code": "22", "name": "吉林省"},
             {"code": "41", "name": "河南省"},
             {"code": "65", "name": "新疆维吾尔自治区"}]
CITIES = [
    {"code": "1101", "name": "市辖区", "provinceCode": "11"},
    {"code": "2224", "name": "延边朝鲜族自治州", "provinceCode": "22"},
    {"code": "2201", "name": "长春市", "provinceCode": "22"},
    {"code": "4190", "name": "省直辖县级行政区划", "provinceCode": "41"},
    {"code": "6590", "name": "自治区直辖县级行政区划", "provinceCode": "65"},
]
AREAS = [
    {"code": "110101", "name": "东城区", "cityCode": "1101", "provinceCode": "11"},
    {"code": "220102", "name": "南关区", "cityCode": "2201", "provinceCode": "22"},
    {"code": "419001", "name": "济源市", "cityCode": "4190", "provinceCode": "41"},
    {"code": "659001", "name": "石河子市", "cityCode": "6590", "provinceCode": "65"},
]


def test_derive_divisions():
    rows = names.derive_divisions(PROVINCES, CITIES, AREAS)
    assert rows == [
        ("2201", "吉林", "长春市", "长春"),
        ("2224", "吉林", "延边朝鲜族自治州", "延边"),
        ("419001", "河南", "济源市", "济源"),
        ("659001", "新疆", "石河子市", "石河子"),
    ]


def test_divisions_round_trip_through_the_tsv():
    rows = names.derive_divisions(PROVINCES, CITIES, AREAS)
    assert names.parse_divisions(names.format_divisions(rows)) == rows


def test_refuses_two_divisions_with_one_short_name():
    cities = CITIES + [{"code": "2299", "name": "长春地区", "provinceCode": "22"}]
    with pytest.raises(ValueError, match="长春地区|长春市"):
        names.derive_divisions(PROVINCES, cities, AREAS)


def test_refuses_an_unknown_province():
    provinces = PROVINCES + [{"code": "99", "name": "火星省"}]
    with pytest.raises(ValueError, match="火星省"):
        names.derive_divisions(provinces, CITIES, AREAS)


@pytest.mark.parametrize("text", [
    "3408\t安徽\t安庆市\n",
    "3408\t安徽省\t安庆市\t安庆\n",
    "3408\t安徽\t\t安庆\n",
])
def test_parse_divisions_refuses_bad_rows(text):
    with pytest.raises(ValueError, match="line 1"):
        names.parse_divisions(text)
