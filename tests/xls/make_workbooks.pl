#!/usr/bin/perl
# Writes the workbooks the .xls reader tests read, with Spreadsheet::WriteExcel.
# Usage: make_workbooks.pl OUTPUT_DIR
use strict;
use warnings;
use utf8;
use Spreadsheet::WriteExcel;

my $dir = shift or die "usage: $0 OUTPUT_DIR\n";

# perl_layout.xls: a chart sheet first, then a worksheet with a Chinese name holding a
# two-row header, fonts, fills, widths, heights, merges, numbers, blanks and a formula.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/perl_layout.xls") or die "cannot write: $!";

    my $chart = $wb->add_chart(type => 'column', name => '图表');
    my $ws = $wb->add_worksheet('发票清单');
    my $data = $wb->add_worksheet('Data');
    my $hidden = $wb->add_worksheet('Hidden');
    $hidden->hide();
    $data->write_col(0, 0, [1, 2, 3]);
    $chart->add_series(values => '=Data!$A$1:$A$3');

    my $group = $wb->add_format(font => '宋体', size => 14, bold => 1, color => 'red',
                                align => 'center', pattern => 1, bg_color => 'yellow');
    my $group2 = $wb->add_format(font => '宋体', size => 14, bold => 1, color => 'red',
                                 align => 'center', pattern => 1, bg_color => 'yellow');
    my $field = $wb->add_format(font => 'Arial', size => 9, italic => 1, color => 'blue');
    my $plain = $wb->add_format(pattern => 1, bg_color => 'silver');

    $ws->set_column(0, 0, 20);
    $ws->set_column(1, 3, 10);
    $ws->set_row(0, 30);
    $ws->set_row(1, 15.75);

    $ws->merge_range(0, 0, 0, 3, '发票基本信息', $group);
    $ws->write_string(0, 4, '商品信息', $group2);
    $ws->write_row(1, 0, ['开票日期', '发票代码', '发票号码', '校验码'], $field);
    $ws->write_string(1, 4, '单价', $field);

    $ws->write_number(2, 0, 42);
    $ws->write_number(2, 1, -1.5);
    $ws->write_number(2, 2, 1e300);
    $ws->write_number(2, 3, 0.1);
    $ws->write_blank(3, 1, $plain);
    $ws->write_blank(3, 2, $plain);
    $ws->write_formula(4, 0, '=CONCATENATE("to","tal")', undef, 'total');
    $ws->write_formula(4, 1, '=1+1', undef, 2);
    $ws->write_string(5, 0, 'plain ascii');
    $ws->write_string(5, 1, "混合 mixed ünïcödé");

    $wb->close() or die "cannot close: $!";
}

# perl_strings.xls: a shared string table well past one record, with long strings of both
# widths that run over record boundaries.
{
    my $wb = Spreadsheet::WriteExcel->new("$dir/perl_strings.xls") or die "cannot write: $!";
    my $ws = $wb->add_worksheet('Strings');
    for my $i (0 .. 999) {
        $ws->write_string($i, 0, sprintf('string number %04d', $i));
        $ws->write_string($i, 1, sprintf('字符串%04d', $i));
    }
    my $ascii = join('', map { chr(ord('a') + $_ % 26) } 0 .. 9999);
    my $cjk = join('', map { chr(0x4E00 + $_ % 500) } 0 .. 4999);
    $ws->write_string(0, 2, $ascii);
    $ws->write_string(1, 2, $cjk);
    $wb->close() or die "cannot close: $!";
}
