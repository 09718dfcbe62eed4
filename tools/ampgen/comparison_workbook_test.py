#!/usr/bin/env python3
"""The workbook of `ampgen report --xlsx`, read back with openpyxl.

Run by CTest:  comparison_workbook_test.py AMPGEN COMPARISON_WORKBOOK_AT_LIMIT

Every sheet's name, headers, frozen header and filter; how it prints; every
cell's type and number format; the values against `report --csv` and `export` of the same
comparison file; the formulas, evaluated over the cells they name; the chart
and its two series; and the same workbook cut into sheets of a few rows.
"""
import csv
import datetime
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

import openpyxl
from openpyxl.utils import column_index_from_string, get_column_letter

AMPGEN = COMPARISON_WORKBOOK_AT_LIMIT = None

# Leading zeros, a twelve-digit document, a document a spreadsheet would take
# for a number (1E5), an empty name, the largest rate, a negative difference.
COMPARISON_CSV = """\
ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,SAL_BAS,IBC,TARIFA,COTIZ_OBL,DIAS_COT,IBC_N,TARIFA_N,COTIZ_OBL_N,DIAS_COT_N
2024,01,01,002,01,00012345,C,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL,1300000,1300000,0,208000,0,1300000,16,208000,30
2024,01,01,002,02,52111222,C,PEÑA GÓMEZ MARÍA,0,2100000,0,336000,0,0,0,0,0
2024,01,01,003,01,123456789012,E,NÚÑEZ DÍAZ RAÚL,1800000,0,0,0,0,1800000,0.522,288000,30
2024,01,02,001,03,10101010,C,ACUÑA YÁÑEZ INÉS,2600000,2600000,0,416000,0,2840000,16,454400,30
2024,02,01,002,01,00012345,C,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL,1300000,1385000,0,221600,0,1300000,16,208000,15
2024,02,01,0120,01,1E5,P,,0,0,0,0,0,500000,9999.999,1,1
"""

SHEET_ROWS = 1048576
AMOUNT_HEADERS = ["IBC anterior", "IBC actual", "Diferencia IBC",
                  "Cotización anterior", "Cotización actual", "Diferencia cotización"]
AMOUNT_KINDS = ["money", "money", "diff", "money", "money", "diff"]
SUMMARY = ("Resumen", ["Periodo", "Empresa", "Filas"] + AMOUNT_HEADERS, ["text", "text", "count"] + AMOUNT_KINDS)
ROWS = (["Periodo", "Empresa", "Sucursal", "Servicio", "Documento", "Nombre"] + AMOUNT_HEADERS,
        ["text"] * 6 + AMOUNT_KINDS)
CLASS_SHEETS = [("Solo anterior", "only previous"), ("Solo actual", "only current"), ("Cambios", "changed")]
FIELDS = ["Año", "Mes", "Empresa", "Sucursal", "Servicio", "Documento", "Tipo de documento",
          "Apellidos y nombres", "Salario básico", "IBC anterior", "Tarifa anterior", "Cotización anterior",
          "Días cotizados anterior", "IBC actual", "Tarifa actual", "Cotización actual", "Días cotizados actual"]
FIELD_KINDS = ["text"] * 8 + ["money", "money", "rate", "money", "days", "money", "rate", "money", "days"]
NUMBER_FORMATS = {"text": "@", "count": "#,##0", "money": "#,##0", "diff": "#,##0;[Red]-#,##0",
                  "rate": "0.000", "days": "0"}


LETTER = 1  # the paper size code of US letter, Colombia's office paper


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def ampgen(*args):
    r = run(AMPGEN, *args)
    assert r.returncode == 0, (args, r.stderr)
    return r.stdout


def csv_rows(text):
    return list(csv.DictReader(io.StringIO(text)))


def shown(kind, value):
    """The text a cell shows, for its column's width."""
    if kind == "text":
        return value or ""
    if kind == "rate":
        return f"{value:.3f}"
    return f"{round(value):,}"


class Formulas:
    """Evaluates the two shapes of formula the workbook holds over its cached values."""

    def __init__(self, values):
        self.values = values  # the workbook loaded with data_only=True

    def cell(self, sheet, ref):
        m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
        return self.values[sheet].cell(int(m[2]), column_index_from_string(m[1])).value

    def evaluate(self, sheet, formula):
        m = re.fullmatch(r"=([A-Z]+\d+)-([A-Z]+\d+)", formula)
        if m:
            return self.cell(sheet, m[1]) - self.cell(sheet, m[2])
        m = re.fullmatch(r"=SUM\((.*)\)", formula)
        assert m, formula
        total = 0
        for part in m[1].split(","):
            r = re.fullmatch(r"(?:'([^']+)'!)?([A-Z]+)(\d+):([A-Z]+)(\d+)", part)
            assert r and r[2] == r[4], part
            on = r[1] or sheet
            total += sum(self.cell(on, f"{r[2]}{row}") for row in range(int(r[3]), int(r[5]) + 1))
        return total


class WorkbookTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        with open(os.path.join(d, "amp.csv"), "w", encoding="utf-8") as f:
            f.write(COMPARISON_CSV)
        cls.comparison = os.path.join(d, "AMP.dat")
        ampgen("import", "comparison", os.path.join(d, "amp.csv"), cls.comparison)
        cls.report = csv_rows(ampgen("report", cls.comparison, "--csv"))
        cls.fields = csv_rows(ampgen("export", cls.comparison))
        cls.workbook = os.path.join(d, "comparacion.xlsx")
        cls.message = ampgen("report", cls.comparison, "--xlsx", cls.workbook)

    def load(self, path):
        return openpyxl.load_workbook(path), openpyxl.load_workbook(path, data_only=True)

    # What each series of sheets should hold, row by row, from the CSV outputs.
    def expected(self):
        amounts = ["IBC", "IBC_N", "IBC_DIFF", "COTIZ_OBL", "COTIZ_OBL_N", "COTIZ_OBL_DIFF"]
        totals = [r for r in self.report if r["KIND"] == "total"]
        summary = [[f"{r['ANO']}-{r['MES']}", r["EMP_SS"], int(r["ROWS"])] + [int(r[a]) for a in amounts]
                   for r in totals]
        series = {"Resumen": summary}
        for sheet, kind in CLASS_SHEETS:
            series[sheet] = [[f"{r['ANO']}-{r['MES']}", r["EMP_SS"], r["SUCURSAL"], r["SERVICIO"], r["DOCTO_IDENT"],
                              r["APELL_NOMB"]] + [int(r[a]) for a in amounts]
                             for r in self.report if r["KIND"] == kind]
        columns = list(self.fields[0].keys())
        series["Comparación"] = [
            [r[c] if k == "text" else (float(r[c]) if k == "rate" else int(r[c])) for c, k in zip(columns, FIELD_KINDS)]
            for r in self.fields]
        total = ["Total", None, sum(r[2] for r in summary)] + [sum(r[i] for r in summary) for i in range(3, 9)]
        return series, total

    def check_series(self, wb, values, name, headers, kinds, rows, sheet_rows, total=None):
        """The sheets `name`, `name (2)`, ... hold `rows` in order, then the total line."""
        formulas = Formulas(values)
        per_sheet = sheet_rows - 1
        lines = [(r, False) for r in rows] + ([(total, True)] if total else [])
        chunks = [lines[i:i + per_sheet] for i in range(0, len(lines), per_sheet)] or [[]]
        # The columns are as wide as their widest cell in any sheet of the series.
        widest = [max([len(h)] + [len(shown(k, line[c])) for line, _ in lines if line[c] is not None])
                  for c, (h, k) in enumerate(zip(headers, kinds))]
        for n, chunk in enumerate(chunks):
            sheet = name if n == 0 else f"{name} ({n + 1})"
            with self.subTest(sheet=sheet):
                ws = wb[sheet]
                self.assertEqual(headers, [c.value for c in ws[1]])
                self.assertTrue(all(c.font.b for c in ws[1]), "bold header")
                self.assertEqual("A2", ws.freeze_panes)
                data = [r for r, is_total in chunk if not is_total]
                self.assertEqual(f"A1:{get_column_letter(len(headers))}{1 + len(data)}", ws.auto_filter.ref)
                self.assertEqual(1 + len(chunk), ws.max_row)
                for i, (expected, is_total) in enumerate(chunk):
                    row = i + 2
                    for col, (kind, want) in enumerate(zip(kinds, expected), start=1):
                        cell, value = ws.cell(row, col), values[sheet].cell(row, col).value
                        where = f"{sheet}!{cell.coordinate}"
                        if is_total and kind != "text" and not rows:  # nothing to sum
                            self.assertEqual(("n", 0), (cell.data_type, cell.value), where)
                        elif is_total and kind != "text":
                            self.assertEqual("f", cell.data_type, where)
                            self.assertTrue(cell.value.startswith("=SUM("), where)
                            self.assertEqual(want, formulas.evaluate(sheet, cell.value), where)
                        elif kind == "diff":
                            self.assertEqual("f", cell.data_type, where)
                            self.assertEqual(want, formulas.evaluate(sheet, cell.value), where)
                        elif kind == "text":
                            if want is None:  # the total line's empty company
                                self.assertIsNone(cell.value, where)
                                continue
                            # An empty text is a blank cell formatted as text.
                            self.assertEqual("s" if want else "n", cell.data_type, where)
                            self.assertEqual(want, cell.value if want else (cell.value or ""), where)
                        else:
                            self.assertEqual("n", cell.data_type, where)
                            self.assertIsInstance(cell.value, (int, float), where)
                            self.assertAlmostEqual(want, cell.value, places=6, msg=where)
                        self.assertEqual(NUMBER_FORMATS[kind], cell.number_format, where)
                        self.assertEqual(want, value if value is not None else "", where)  # without formulas
                        self.assertEqual(is_total, bool(cell.font.b), where)
                for col, w in enumerate(widest, start=1):
                    width = ws.column_dimensions[get_column_letter(col)].width
                    self.assertTrue(w < width <= w + 6, f"{sheet} column {col}: width {width} for {w} characters")
                if name == "Comparación":
                    self.check_wide_printing(ws)
                else:
                    self.check_printing(ws, pages_tall=1 if name == "Resumen" else 0)

    def check_printing(self, ws, pages_tall):
        """Landscape on letter, one page wide and `pages_tall` tall (0: any), the header row on every page, and
        the sheet, the workbook and the page in the margins."""
        setup = ws.page_setup
        self.assertEqual(("landscape", LETTER), (setup.orientation, int(setup.paperSize)))
        self.assertTrue(ws.sheet_properties.pageSetUpPr.fitToPage)
        # The file leaves out a 1, the default of both.
        fit = tuple(1 if n is None else int(n) for n in (setup.fitToWidth, setup.fitToHeight))
        self.assertEqual((1, pages_tall), fit)
        self.check_margins(ws)

    def check_wide_printing(self, ws):
        """The comparison sheet's 17 columns at 60 %, not squeezed onto one page: its columns from the period to
        the name on every page, each band of rows across before the next."""
        setup = ws.page_setup
        self.assertEqual(("landscape", LETTER), (setup.orientation, int(setup.paperSize)))
        self.assertFalse(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage)
        self.assertEqual(60, int(setup.scale))
        self.assertEqual("overThenDown", setup.pageOrder)
        self.assertEqual("Apellidos y nombres", ws.cell(row=1, column=8).value)
        self.assertEqual("$A:$H", ws.print_title_cols)
        self.check_margins(ws)

    def check_margins(self, ws):
        self.assertEqual("$1:$1", ws.print_title_rows)
        self.assertEqual(("&A", "&F"), (ws.oddHeader.left.text, ws.oddHeader.right.text))
        self.assertEqual("Página &P de &N", ws.oddFooter.right.text)

    def check_chart(self, ws, data_rows):
        self.assertEqual(1, len(ws._charts), ws.title)
        chart = ws._charts[0]
        self.assertEqual(("barChart", "col", "clustered"), (chart.tagname, chart.type, chart.grouping))

        def text(title):
            return "".join(r.t for p in title.tx.rich.p for r in (p.r or []))

        self.assertEqual("Periodo y empresa", text(chart.x_axis.title))
        self.assertEqual("Cotización obligatoria", text(chart.y_axis.title))
        self.assertIsNotNone(chart.legend)
        quoted = f"'{ws.title}'" if " " in ws.title else ws.title
        last = 1 + data_rows

        def column(c):
            return f"{quoted}!${c}$2" + (f":${c}${last}" if last > 2 else "")

        self.assertEqual([(f"{quoted}!$G$1", column("G")), (f"{quoted}!$H$1", column("H"))],
                         [(s.tx.strRef.f, s.val.numRef.f) for s in chart.series])
        for s in chart.series:
            self.assertEqual(f"{quoted}!$A$2:$B${last}", s.cat.strRef.f)

    def test_every_sheet_holds_what_report_and_export_say(self):
        self.assertEqual(f"{self.workbook}: 6 rows of {self.comparison} in the sheets "
                         "Resumen, Solo anterior, Solo actual, Cambios, Comparación\n", self.message)
        wb, values = self.load(self.workbook)
        self.assertEqual(["Resumen", "Solo anterior", "Solo actual", "Cambios", "Comparación"], wb.sheetnames)
        series, total = self.expected()
        self.assertEqual(3, len(series["Resumen"]))
        self.check_series(wb, values, *SUMMARY, series["Resumen"], SHEET_ROWS, total)
        for sheet, _ in CLASS_SHEETS:
            self.check_series(wb, values, sheet, *ROWS, series[sheet], SHEET_ROWS)
        self.check_series(wb, values, "Comparación", FIELDS, FIELD_KINDS, series["Comparación"], SHEET_ROWS)
        self.check_chart(wb["Resumen"], 3)

    def test_the_document_properties_name_the_file_and_the_time(self):
        wb, _ = self.load(self.workbook)
        self.assertEqual(f"Comparación de autoliquidaciones: {self.comparison}", wb.properties.title)
        now = datetime.datetime.utcnow()
        self.assertLess(abs(now - wb.properties.created), datetime.timedelta(minutes=10))

    def test_rows_past_a_sheets_limit_go_on_in_the_next_sheet(self):
        series, total = self.expected()
        for sheet_rows in (2, 3):  # one row a sheet; two, which the summary's three rows and total fill exactly
            with self.subTest(sheet_rows=sheet_rows):
                path = os.path.join(self.tmp.name, f"limit{sheet_rows}.xlsx")
                r = run(COMPARISON_WORKBOOK_AT_LIMIT, self.comparison, path, str(sheet_rows))
                self.assertEqual(0, r.returncode, r.stderr)
                wb, values = self.load(path)
                self.assertEqual(r.stdout.splitlines(), wb.sheetnames)
                expected_names = []
                for name, rows in [("Resumen", series["Resumen"] + [total])] + \
                        [(s, series[s]) for s, _ in CLASS_SHEETS] + [("Comparación", series["Comparación"])]:
                    sheets = max(1, -(-len(rows) // (sheet_rows - 1)))
                    expected_names += [name] + [f"{name} ({i})" for i in range(2, sheets + 1)]
                self.assertEqual(expected_names, wb.sheetnames)
                self.check_series(wb, values, *SUMMARY, series["Resumen"], sheet_rows, total)
                for sheet, _ in CLASS_SHEETS:
                    self.check_series(wb, values, sheet, *ROWS, series[sheet], sheet_rows)
                self.check_series(wb, values, "Comparación", FIELDS, FIELD_KINDS, series["Comparación"], sheet_rows)
                per_sheet = sheet_rows - 1
                for n in range(-(-len(series["Resumen"]) // per_sheet)):
                    name = "Resumen" if n == 0 else f"Resumen ({n + 1})"
                    self.check_chart(wb[name], min(per_sheet, len(series["Resumen"]) - n * per_sheet))

    def test_an_empty_comparison_file_gives_the_sheets_and_a_total_of_zeros(self):
        empty_csv = os.path.join(self.tmp.name, "empty.csv")
        with open(empty_csv, "w") as f:
            f.write(COMPARISON_CSV.splitlines()[0] + "\n")
        empty = os.path.join(self.tmp.name, "empty.dat")
        ampgen("import", "comparison", empty_csv, empty)
        path = os.path.join(self.tmp.name, "empty.xlsx")
        ampgen("report", empty, "--xlsx", path)
        wb, values = self.load(path)
        self.assertEqual(["Resumen", "Solo anterior", "Solo actual", "Cambios", "Comparación"], wb.sheetnames)
        self.check_series(wb, values, *SUMMARY, [], SHEET_ROWS, ["Total", None] + [0] * 7)
        self.assertEqual([], wb["Resumen"]._charts)
        for sheet in wb.sheetnames[1:]:
            self.assertEqual(1, wb[sheet].max_row, sheet)


if __name__ == "__main__":
    AMPGEN, COMPARISON_WORKBOOK_AT_LIMIT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
