#!/usr/bin/perl
# Writes the .xls template workbooks the Excel list tests read.
# Usage: make_test_templates.pl OUTPUT_DIR
use strict;
use warnings;
use utf8;
use Spreadsheet::WriteExcel;

my $dir = shift or die "usage: $0 OUTPUT_DIR\n";

# Writes a header: groups is a list of [column, last column, text] for row 0, fields a list of
# [column, text] for row 1; then the model rows 2 (data), 3 (blank) and 4 (totals) over
# columns 0 .. $lastCol.
sub header {
    my ($wb, $ws, $groups, $fields, $lastCol, %opt) = @_;
    my $groupFont = $opt{group_font} // {font => '宋体', size => 14, bold => 1};
    for my $g (@$groups) {
        my ($first, $last, $text) = @$g;
        my $fmt = $wb->add_format(%$groupFont, pattern => 1, bg_color => 'yellow');
        if ($last > $first) { $ws->merge_range(0, $first, 0, $last, $text, $fmt); }
        else { $ws->write_string(0, $first, $text, $fmt); }
    }
    my $fieldFmt = $wb->add_format(font => 'Arial', size => 9);
    $ws->write_string(1, $_->[0], $_->[1], $fieldFmt) for @$fields;
    my $dataFmt = $wb->add_format(font => 'Courier New', size => 12, italic => 1, color => 'blue',
                                  pattern => 1, bg_color => 42);
    my $totalFmt = $wb->add_format(font => 'Times New Roman', size => 16, bold => 1, color => 'red',
                                   pattern => 1, bg_color => 43);
    for my $c (0 .. $lastCol) {
        $ws->write_blank(2, $c, $dataFmt);
        $ws->write_blank(4, $c, $totalFmt);
    }
    $ws->set_row(0, 30);
    $ws->set_row(1, 20);
    $ws->set_row(2, 25);
    $ws->set_row(3, 7);
    $ws->set_row(4, 40);
}

# kind1.xls: a standard-kind list. Totals columns 数量, 金额, 税额, 价税合计 sit in F, H, I, K.
# Column L has a group without field (key "其他信息"), column M a key of the catalogue after it.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/kind1.xls") or die;
    my $ws = $wb->add_worksheet('Sheet1');
    header($wb, $ws,
           [[0, 3, '发票基本信息'], [4, 10, '商品信息'], [11, 11, '其他信息'], [12, 12, '购方信息']],
           [[0, '开票日期'], [1, '发票代码'], [2, '发票号码'], [3, '校验码'], [4, '商品名称'], [5, '数量'],
            [6, '单价'], [7, '金额'], [8, '税额'], [9, '税率'], [10, '价税合计'], [12, '购方信息（购买方）']],
           12);
    $ws->set_column(0, 0, 9.2858);   # 2560 units: ten characters of the default font
    $ws->set_column(1, 1, 0.7);      # 292 units: narrower than one output character
    $ws->set_column(2, 12, 12);
    $wb->close() or die;
}

# dash.xls: a header font of normal weight, and a row 0 that does not reach column 0,
# so the row-1 cell there gets a key starting with "-".
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/dash.xls") or die;
    my $ws = $wb->add_worksheet('Dash');
    header($wb, $ws, [[1, 2, '商品信息']], [[0, '备注'], [1, '商品名称'], [2, '金额']], 2,
           group_font => {font => 'Arial', size => 11, bold => 0});
    $wb->close() or die;
}

# chart_first.xls: a chart sheet before the worksheet that serves as the template.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/chart_first.xls") or die;
    my $chart = $wb->add_chart(type => 'column', name => 'Chart');
    my $ws = $wb->add_worksheet('Data');
    header($wb, $ws, [[0, 1, '商品信息']], [[0, '商品名称'], [1, '金额']], 1);
    $ws->write_col(5, 0, [1, 2, 3]);
    $chart->add_series(values => '=Data!$A$6:$A$8');
    $wb->close() or die;
}

# sheet1_kind3.xls: a kind-3 list whose worksheet is also named Sheet1. "商品信息-税率" is a key
# of kinds 1 and 2 only; kind 3 knows "商品信息-税率/征收率".
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/sheet1_kind3.xls") or die;
    my $ws = $wb->add_worksheet('Sheet1');
    header($wb, $ws, [[0, 0, '发票基本信息'], [1, 4, '商品信息']],
           [[0, '发票号码'], [1, '商品名称'], [2, '金额'], [3, '税率'], [4, '税率/征收率']], 4);
    $wb->close() or die;
}

# kind7.xls: passenger list; goods and passenger entries are separate per-line arrays.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/kind7.xls") or die;
    my $ws = $wb->add_worksheet('Passenger');
    header($wb, $ws, [[0, 0, '发票基本信息'], [1, 6, '商品信息']],
           [[0, '发票号码'], [1, '商品名称'], [2, '数量'], [3, '金额'], [4, '税额'], [5, '价税合计'], [6, '出行人']], 6);
    $wb->close() or die;
}

# kind6.xls: architectural list, whose catalogue has no "商品信息-数量".
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/kind6.xls") or die;
    my $ws = $wb->add_worksheet('Building');
    header($wb, $ws, [[0, 0, '发票基本信息'], [1, 4, '商品信息']],
           [[0, '发票号码'], [1, '商品名称'], [2, '金额'], [3, '税额'], [4, '价税合计']], 4);
    $wb->close() or die;
}

# kind8.xls: a medical list (a kind without catalogue) with ordinary headers.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/kind8.xls") or die;
    my $ws = $wb->add_worksheet('Medical');
    header($wb, $ws, [[0, 1, '商品信息']], [[0, '商品名称'], [1, '金额']], 1);
    $wb->close() or die;
}

# one_total_cell.xls: a totals model row of a single cell.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/one_total_cell.xls") or die;
    my $ws = $wb->add_worksheet('One');
    header($wb, $ws, [[0, 1, '商品信息']], [[0, '商品名称'], [1, '金额']], 0);
    $wb->close() or die;
}

# dup_key.xls: the header key "商品信息-金额" in two columns.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/dup_key.xls") or die;
    my $ws = $wb->add_worksheet('Twice');
    header($wb, $ws, [[0, 3, '商品信息']], [[0, '商品名称'], [1, '金额'], [2, '数量'], [3, '金额']], 3);
    $wb->close() or die;
}

# not_xls.xls: not a workbook at all.
{
    open(my $fh, '>', "$dir/not_xls.xls") or die;
    print $fh "this is not a compound document\n";
    close($fh);
}

# chart_only.xls: a workbook whose only sheet is a chart (without data: the writer refuses a
# series that refers to no worksheet, and writes the chart sheet anyway).
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/chart_only.xls") or die;
    my $chart = $wb->add_chart(type => 'column', name => 'Chart');
    eval { $chart->add_series(values => '=Chart!$A$1:$A$3'); };
    $wb->close() or die;
}
