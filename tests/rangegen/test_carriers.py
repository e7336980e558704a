"""The carrier rules: a source's ISP text to the one name written."""

import pytest

import fixtures  # noqa: F401  (puts the converter on sys.path)

import carriers
import convert


@pytest.mark.parametrize("text, want", [
    # the source's own names, unchanged
    ("电信", "电信"),
    ("联通", "联通"),
    ("移动", "移动"),
    ("铁通", "铁通"),
    ("教育网", "教育网"),
    ("鹏博士", "鹏博士"),
    ("阿里云", "阿里云"),
    ("SmarTone", "SmarTone"),
    ("AMS-IX", "AMS-IX"),
    # names are compared whole: these are carriers of their own
    ("中华电信", "中华电信"),
    ("远传电信", "远传电信"),
    ("电讯盈科", "电讯盈科"),
    ("阿里巴巴", "阿里巴巴"),
    ("陕西广电", "陕西广电"),
    ("广电", "广电"),
    ("湖南有线", "湖南有线"),
    ("西安交通大学", "西安交通大学"),
    # other spellings of one carrier
    ("中国电信", "电信"),
    ("中国联通", "联通"),
    ("中国移动", "移动"),
    ("中国铁通", "铁通"),
    ("中移铁通", "铁通"),
    ("中国教育网", "教育网"),
    ("中国教育和科研计算机网", "教育网"),
    ("中国科技网", "科技网"),
    ("HiNet", "中华电信"),
    ("Amazon", "亚马逊"),
    ("华数传媒", "华数"),
    ("浙江华数", "华数"),
    ("华数", "华数"),
    # longer than 12 GBK bytes
    ("Finance-and-Promoting-Technology", "FPT"),
    ("Globe-Telecom", "Globe"),
    ("Hurricane-Electric", "HE"),
    ("Telia-Company", "Telia"),
    ("菲律宾长途电话公司", "PLDT"),
    # white space around the text is no part of it
    (" 电信\t", "电信"),
    (" 中国电信 ", "电信"),
    # no carrier
    ("0", None),
    ("", None),
    (" 0 ", None),
])
def test_carrier_name(text, want):
    assert carriers.carrier_name(text) == want


@pytest.mark.parametrize("target", sorted(set(carriers.SPELLINGS.values())))
def test_every_name_the_rules_write_fits_the_library(target):
    assert convert.writable(target)
    # a written name is final: reading it again gives itself
    assert carriers.carrier_name(target) == target


KNOWN = {"电信", "联通", "移动", "铁通", "教育网", "中华电信", "鹏博士", "阿里云",
         "谷歌", "CAT", "广电", "陕西广电", "Level3"}


@pytest.mark.parametrize("text, want", [
    ("电信", "电信"),
    ("中国电信", "电信"),
    ("中移铁通", "铁通"),
    # a known name or spelling followed by more words
    ("鹏博士宽带", "鹏博士"),
    ("鹏博士BGP", "鹏博士"),
    ("电信ADSL", "电信"),
    ("中华电信(HiNet)数据中心", "中华电信"),
    ("中国移动国际有限公司", "移动"),
    ("Google云计算数据中心", "谷歌"),
    ("阿里云BGP数据中心", "阿里云"),
    ("广电网", "广电"),
    # the longest name wins
    ("陕西广电网络", "陕西广电"),
    # a Latin name does not end inside a word
    ("CATV", "CATV"),
    ("CAT-Telecom", "CAT"),
    ("Level3数据中心", "Level3"),
    ("Level30", "Level30"),
    # not read as another carrier: the text stays a carrier of its own
    ("北京北方星辰信息技术有限公司", "北京北方星辰信息技术有限公司"),
    ("台湾大宽频", "台湾大宽频"),
    ("腾讯云", "腾讯云"),  # 腾讯 is not among the known names here
    ("中华电信", "中华电信"),  # 中华电信 does not start with 电信
    ("0", None),
    ("", None),
])
def test_reader_of_another_source(text, want):
    assert carriers.reader(KNOWN)(text) == want


def test_reader_takes_a_spelling_only_of_a_known_name():
    # 中国移动 is a spelling of 移动, which this source does not know
    read = carriers.reader({"电信"})
    assert read("中国移动国际有限公司") == "中国移动国际有限公司"
    assert read("中国电信北京研究院") == "电信"
