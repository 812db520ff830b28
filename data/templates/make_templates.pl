#!/usr/bin/perl
# Writes the default invoice-list templates, one .xls workbook per invoice kind, and the
# template list templates.json that names them.
#
# Layout of every template worksheet (zero-based rows):
#   row 0  group headers, each merged over the columns of its group
#   row 1  field headers; group and field together give the header key ("商品信息-单价")
#   row 2  model data row: height, font and fill of every data cell
#   row 3  model blank row: height of the blank row under the data
#   row 4  model totals row: its first and last cell give the span, font and fill of the totals
#
# Usage: make_templates.pl [OUTPUT_DIR]   (default: the folder of this script)
use strict;
use warnings;
use utf8;
use File::Basename qw(dirname);
use Spreadsheet::WriteExcel;

my $dir = shift // dirname(__FILE__);

# Column widths in characters by field header; fields not listed get 12.
my %width = (
    '发票类型' => 10, '开票日期' => 14, '发票代码' => 14, '发票号码' => 22, '校验码' => 24,
    '商品名称' => 30, '规格型号' => 14, '单位' => 8, '数量' => 10, '单价' => 12, '金额' => 12,
    '税额' => 12, '税率' => 8, '税率/征收率' => 12, '价税合计' => 14,
    '购方信息（购买方）' => 30, '销方信息（销售方）' => 30, '购买方名称' => 30, '销售方名称' => 30,
    '纳税人识别号' => 22, '地址及电话' => 36, '开户行及账号' => 36, '备注' => 30, '验证结果' => 40,
    '产权证书/不动产权证号' => 26, '面积单位' => 10, '建筑服务发生地' => 24, '建筑项目名称' => 24,
    '运输工具类型' => 14, '运输工具牌号' => 14, '起始地' => 14, '到达地' => 14, '运输货物名称' => 20,
    '出行人' => 10, '有效身份证件号' => 22, '出行日期' => 12, '出发地' => 12, '等级' => 8,
    '交通工具类型' => 14, '乘车人' => 10, '车次' => 10, '出发站' => 12, '到达站' => 12, '乘车日期' => 12,
    '开车时间' => 10, '席别' => 8, '电子客票号' => 28, '票价' => 12, '统一社会信用代码' => 22,
);

my @standard = (
    ['发票基本信息', ['发票类型', '开票日期', '发票代码', '发票号码', '校验码']],
    ['商品信息', ['商品名称', '规格型号', '单位', '数量', '单价', '金额', '税额', '税率', '价税合计']],
    ['购方信息', ['购方信息（购买方）', '纳税人识别号', '地址及电话', '开户行及账号']],
    ['销方信息', ['销方信息（销售方）', '纳税人识别号', '地址及电话', '开户行及账号']],
    ['其他信息', ['备注', '验证结果']],
);
my @parties = (
    ['购买方信息', ['购买方名称', '纳税人识别号']],
    ['销售方信息', ['销售方名称', '纳税人识别号']],
    ['其他信息', ['备注', '验证结果']],
);
my @basic = (['发票基本信息', ['开票日期', '发票号码']]);

my @kinds = (
    ['standard.xls', 'Standard', '增值税发票', \@standard],
    ['toll.xls', 'Toll', '通行费发票', \@standard],
    ['conventional.xls', 'Conventional', '通用发票', [@basic,
        ['商品信息', ['商品名称', '规格型号', '单位', '数量', '单价', '金额', '税额', '税率/征收率', '价税合计']],
        @parties]],
    ['immovable.xls', 'Immovable', '不动产发票', [@basic,
        ['商品信息', ['商品名称', '产权证书/不动产权证号', '面积单位', '数量', '单价', '金额', '税额',
                      '税率/征收率', '价税合计']],
        @parties]],
    ['freightage.xls', 'Freightage', '货物运输发票', [@basic,
        ['商品信息', ['商品名称', '单位', '数量', '单价', '金额', '税额', '税率/征收率', '价税合计',
                      '运输工具类型', '运输工具牌号', '起始地', '到达地', '运输货物名称']],
        @parties]],
    ['architectural.xls', 'Architectural', '建筑服务发票', [@basic,
        ['商品信息', ['商品名称', '建筑服务发生地', '建筑项目名称', '金额', '税额', '税率/征收率', '价税合计']],
        @parties]],
    ['passenger.xls', 'Passenger', '旅客运输发票', [@basic,
        ['商品信息', ['商品名称', '数量', '单价', '金额', '税额', '税率/征收率', '价税合计', '出行人',
                      '有效身份证件号', '出行日期', '出发地', '到达地', '等级', '交通工具类型']],
        @parties]],
    ['railway.xls', 'Railway', '铁路电子客票', [@basic,
        ['客票信息', ['乘车人', '有效身份证件号', '车次', '出发站', '到达站', '乘车日期', '开车时间', '席别',
                      '电子客票号']],
        ['金额信息', ['票价', '金额', '税额']],
        ['购买方信息', ['购买方名称', '统一社会信用代码']]]],
);

for my $kind (@kinds) {
    my ($file, $type, $sheetName, $groups) = @$kind;
    my $wb = Spreadsheet::WriteExcel->new("$dir/$file") or die "cannot write $dir/$file: $!";
    my $ws = $wb->add_worksheet($sheetName);

    my %font = (font => '宋体', border => 1, valign => 'vcenter');
    my $groupFmt = $wb->add_format(%font, size => 11, bold => 1, align => 'center', pattern => 1, bg_color => 22);
    my $groupOne = $wb->add_format(%font, size => 11, bold => 1, align => 'center', pattern => 1, bg_color => 22);
    my $fieldFmt = $wb->add_format(%font, size => 10, bold => 1, align => 'center', pattern => 1, bg_color => 22,
                                   text_wrap => 1);
    my $dataFmt = $wb->add_format(%font, size => 10);
    my $totalFmt = $wb->add_format(%font, size => 11, bold => 1, color => 'red', pattern => 1, bg_color => 43);

    my $col = 0;
    for my $g (@$groups) {
        my ($group, $fields) = @$g;
        my $last = $col + @$fields - 1;
        if ($last > $col) {
            $ws->merge_range(0, $col, 0, $last, $group, $groupFmt);
        } else {
            $ws->write_string(0, $col, $group, $groupOne);
        }
        for my $f (@$fields) {
            $ws->write_string(1, $col, $f, $fieldFmt);
            $ws->set_column($col, $col, $width{$f} // 12);
            $ws->write_blank(2, $col, $dataFmt);
            $ws->write_blank(4, $col, $totalFmt);
            ++$col;
        }
    }
    $ws->set_row(0, 22);
    $ws->set_row(1, 30);
    $ws->set_row(2, 18);
    $ws->set_row(3, 9);
    $ws->set_row(4, 24);
    $wb->close() or die "cannot close $dir/$file: $!";
}

# The list names the templates by file name only: whoever passes it to the report makes the
# names absolute against the folder the list lies in.
open(my $list, '>:raw', "$dir/templates.json") or die "cannot write $dir/templates.json: $!";
print $list "{\n  \"Templates\": [\n";
print $list join(",\n", map { sprintf('    {"FilePath": "%s", "InvoiceMainType": "%s"}', $_->[0], $_->[1]) } @kinds);
print $list "\n  ]\n}\n";
close($list);
