/* The workbook of `ampgen report FILE --xlsx` as a C programmer would write
 * it with libxlsxwriter in constant-memory mode, reading the comparison file
 * with the sqlite3 library: the same sheets with the same cells (texts,
 * numbers, formulas of the differences and totals), frozen headers, filters,
 * the chart of the summary. Its columns have widths of its own choosing.
 *
 *   workbook_anchor COMPARISON_FILE WORKBOOK
 *
 * One query totals the periods and companies and counts the rows of each
 * kind, so that every sheet can be added in its place; a second reads the
 * rows in key order and writes each into its sheets. */
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* These values index both `formats` and the list of number formats in make_formats, so the two
   orders must agree; KINDS is their count. */
enum { TEXT, COUNT, MONEY, DIFFERENCE, RATE, DAYS, KINDS };
/* SHEET_ROWS is the row limit of an xlsx sheet, header included, which leaves 1048575 rows of
   data. The other two size fixed arrays, and going past either ends the program. */
enum { SHEET_ROWS = 1048576, MAX_PARTS = 16, GROUPS = 4096 };

/* The kind of each row: 0 the same in both formats, 1 only previous, 2 only current, 3 changed. */
#define CLASSIFIED                                                                         \
  "WITH f AS (SELECT *, IBC <> 0 OR TARIFA <> 0 OR COTIZ_OBL <> 0 OR DIAS_COT <> 0 AS P, " \
  "IBC_N <> 0 OR TARIFA_N <> 0 OR COTIZ_OBL_N <> 0 OR DIAS_COT_N <> 0 AS C FROM AMP), "    \
  "c AS (SELECT *, CASE WHEN P AND NOT C THEN 1 WHEN C AND NOT P THEN 2 "                  \
  "WHEN IBC <> IBC_N OR COTIZ_OBL <> COTIZ_OBL_N THEN 3 ELSE 0 END AS K FROM f) "

/* In the column order of the SELECT in write_rows, as is FIELD_KINDS; a column added to one must
   be added to all three and to FIELDS. */
static const char* const FIELD_TITLES[] = {"Año",
                                           "Mes",
                                           "Empresa",
                                           "Sucursal",
                                           "Servicio",
                                           "Documento",
                                           "Tipo de documento",
                                           "Apellidos y nombres",
                                           "Salario básico",
                                           "IBC anterior",
                                           "Tarifa anterior",
                                           "Cotización anterior",
                                           "Días cotizados anterior",
                                           "IBC actual",
                                           "Tarifa actual",
                                           "Cotización actual",
                                           "Días cotizados actual"};
static const int FIELD_KINDS[] = {TEXT,  TEXT, TEXT,  TEXT, TEXT,  TEXT, TEXT,  TEXT, MONEY,
                                  MONEY, RATE, MONEY, DAYS, MONEY, RATE, MONEY, DAYS};
/* Also the index of K in the rows query, which comes right after the 17 fields. */
enum { FIELDS = 17 };
/* Titles for the last six columns of a sheet, in the order that two calls of write_amounts fill
   them. */
static const char* const AMOUNT_TITLES[] = {"IBC anterior",        "IBC actual",        "Diferencia IBC",
                                            "Cotización anterior", "Cotización actual", "Diferencia cotización"};
static const char* const ROW_TITLES[] = {"Periodo", "Empresa", "Sucursal", "Servicio", "Documento", "Nombre"};

/* The sums of one period and company. Names ending in _n are the current format, the others the
   previous one. */
struct group {
  char ano[8], mes[8], emp_ss[8];
  double rows, ibc, ibc_n, cotiz, cotiz_n;
};

/* One logical table spread over as many sheets as its rows need. Row 0 of each part is the header,
   so a zeroed struct is ready for its first data row at row 1. */
struct series {
  lxw_worksheet* parts[MAX_PARTS];
  char names[MAX_PARTS][64];
  int count, current, columns;
  lxw_row_t row; /* the last row written in the current part */
};

static lxw_format* header;
static lxw_format* formats[2][KINDS]; /* plain, bold */

/* Does not return, so callers go on without checking anything further. */
static void fail(const char* what, const char* why) {
  fprintf(stderr, "workbook_anchor: %s: %s\n", what, why);
  exit(1);
}

/* Creates every part at once with its header, since sheets appear in the workbook in the order
   they are added. make_formats must have run, because the titles use `header`. */
static void add_series(lxw_workbook* wb, struct series* s, const char* name, long long rows, int columns,
                       const char* const* titles, const char* const* more_titles) {
  /* Rounds up over 1048575 data rows per sheet: 1048575 rows give one part, 1048576 give two. No
     rows still give one sheet with just its header. */
  s->count = rows <= 0 ? 1 : (int)((rows + SHEET_ROWS - 2) / (SHEET_ROWS - 1));
  if (s->count > MAX_PARTS) fail(name, "too many rows");
  s->columns = columns;
  for (int i = 0; i < s->count; ++i) {
    if (i == 0) snprintf(s->names[i], sizeof s->names[i], "%s", name);
    else snprintf(s->names[i], sizeof s->names[i], "%s (%d)", name, i + 1);
    s->parts[i] = workbook_add_worksheet(wb, s->names[i]);
    for (int c = 0; c < columns; ++c) {
      /* With `more_titles`, the last six columns come from there: of 12 columns, 0 to 5 use
         `titles` and 6 to 11 use more_titles[0] to [5]. */
      const char* title = more_titles != NULL && c >= columns - 6 ? more_titles[c - (columns - 6)] : titles[c];
      worksheet_write_string(s->parts[i], 0, (lxw_col_t)c, title, header);
    }
  }
}

/* The next row of a series, in a sheet after the last when that one is full. */
static lxw_worksheet* next_row(struct series* s, lxw_row_t* row) {
  /* Rows count from 0, so 1048575 is the last one a sheet can hold. After that the next part
     starts again below the header that add_series wrote. */
  if (s->row + 1 >= SHEET_ROWS) {
    /* The parts were counted by an earlier query; if this one yields more rows than they hold,
       there is no sheet left to write to. */
    if (s->current + 1 == s->count) fail("a series", "more rows than counted");
    ++s->current;
    s->row = 0;
  }
  *row = ++s->row;
  return s->parts[s->current];
}

/* Previous, current and the difference as a formula, from column `col`. */
static void write_amounts(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, double previous, double current) {
  char formula[64], a[16], b[16];
  worksheet_write_number(ws, row, col, previous, formats[0][MONEY]);
  worksheet_write_number(ws, row, col + 1, current, formats[0][MONEY]);
  lxw_rowcol_to_cell(a, row, col + 1);
  lxw_rowcol_to_cell(b, row, col);
  snprintf(formula, sizeof formula, "=%s-%s", a, b);
  worksheet_write_formula_num(ws, row, col + 2, formula, formats[0][DIFFERENCE], current - previous);
}

/* Runs once the rows are written, because the filter needs the last row used: parts before the
   current one are full, the current one ends at s->row. */
static void finish_series(struct series* s) {
  for (int i = 0; i < s->count; ++i) {
    const lxw_row_t last = i < s->current ? SHEET_ROWS - 1 : s->row;
    worksheet_freeze_panes(s->parts[i], 1, 0);
    worksheet_autofilter(s->parts[i], 0, 0, last, (lxw_col_t)(s->columns - 1));
    worksheet_set_column(s->parts[i], 0, (lxw_col_t)(s->columns - 1), 16, NULL);
  }
}

/* The pointer belongs to SQLite and holds only until the next step or finalize of the statement,
   so text that must last longer is copied, as read_groups does. */
static const char* text(sqlite3_stmt* st, int col) { return (const char*)sqlite3_column_text(st, col); }

/* The totals per period and company, and the rows of each kind. */
static int read_groups(sqlite3* db, struct group* groups, long long kinds[4]) {
  sqlite3_stmt* st = NULL;
  /* A comparison such as K = 1 yields 0 or 1 in SQLite, so its sum counts the rows of that kind. */
  if (sqlite3_prepare_v2(db,
                         CLASSIFIED "SELECT ANO, MES, EMP_SS, count(*), sum(IBC), sum(IBC_N), sum(COTIZ_OBL), "
                                    "sum(COTIZ_OBL_N), sum(K = 1), sum(K = 2), sum(K = 3) FROM c "
                                    "GROUP BY ANO, MES, EMP_SS ORDER BY ANO, MES, EMP_SS",
                         -1, &st, NULL) != SQLITE_OK)
    fail("the totals", sqlite3_errmsg(db));
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    /* Tested before the slot is taken, so the 4096th group still fits and the next one stops the
       program. */
    if (n == GROUPS) fail("the totals", "too many periods and companies");
    struct group* g = &groups[n++];
    snprintf(g->ano, sizeof g->ano, "%s", text(st, 0));
    snprintf(g->mes, sizeof g->mes, "%s", text(st, 1));
    snprintf(g->emp_ss, sizeof g->emp_ss, "%s", text(st, 2));
    g->rows = sqlite3_column_double(st, 3);
    g->ibc = sqlite3_column_double(st, 4);
    g->ibc_n = sqlite3_column_double(st, 5);
    g->cotiz = sqlite3_column_double(st, 6);
    g->cotiz_n = sqlite3_column_double(st, 7);
    kinds[0] += sqlite3_column_int64(st, 3);
    /* Columns 8, 9 and 10 hold the counts of kinds 1, 2 and 3. */
    for (int k = 1; k < 4; ++k) kinds[k] += sqlite3_column_int64(st, 7 + k);
  }
  sqlite3_finalize(st);
  return n;
}

static void make_formats(lxw_workbook* wb) {
  /* In the order of the TEXT to DAYS enum. The format for differences has a second section that
     shows negative values in red with their sign. */
  static const char* const number_formats[KINDS] = {"@", "#,##0", "#,##0", "#,##0;[Red]-#,##0", "0.000", "0"};
  header = workbook_add_format(wb);
  format_set_bold(header);
  format_set_bottom(header, LXW_BORDER_THIN);
  for (int k = 0; k < KINDS; ++k) {
    for (int bold = 0; bold < 2; ++bold) {
      formats[bold][k] = workbook_add_format(wb);
      format_set_num_format(formats[bold][k], number_formats[k]);
      if (bold) format_set_bold(formats[bold][k]);
    }
  }
}

/* Every row into its kind's sheet and into the sheet of every row. */
static void write_rows(sqlite3* db, struct series* kinds, struct series* every) {
  sqlite3_stmt* st = NULL;
  if (sqlite3_prepare_v2(db,
                         CLASSIFIED "SELECT ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, TIPO_ID, APELL_NOMB, "
                                    "SAL_BAS, IBC, TARIFA, COTIZ_OBL, DIAS_COT, IBC_N, TARIFA_N, COTIZ_OBL_N, "
                                    "DIAS_COT_N, K FROM c ORDER BY ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT",
                         -1, &st, NULL) != SQLITE_OK)
    fail("the rows", sqlite3_errmsg(db));
  char period[32];
  lxw_row_t row;
  while (sqlite3_step(st) == SQLITE_ROW) {
    /* Kind 3 looks at IBC and COTIZ_OBL alone: a row found in both formats whose rate or days
       differ but not those two is kind 0 and goes only to the sheet of every row. */
    const int kind = sqlite3_column_int(st, FIELDS);
    if (kind > 0) {
      lxw_worksheet* ws = next_row(&kinds[kind], &row);
      snprintf(period, sizeof period, "%.12s-%.12s", text(st, 0), text(st, 1));
      worksheet_write_string(ws, row, 0, period, formats[0][TEXT]);
      /* EMP_SS, SUCURSAL, SERVICIO and DOCTO_IDENT move one column left because year and month
         share column 0. TIPO_ID, column 6 of the query, is left out, and the name comes from
         column 7. */
      for (int c = 2; c <= 5; ++c) worksheet_write_string(ws, row, (lxw_col_t)(c - 1), text(st, c), formats[0][TEXT]);
      worksheet_write_string(ws, row, 5, text(st, 7), formats[0][TEXT]);
      /* Query columns 9 and 13 are IBC and IBC_N; 11 and 15 below are COTIZ_OBL and COTIZ_OBL_N. */
      write_amounts(ws, row, 6, sqlite3_column_double(st, 9), sqlite3_column_double(st, 13));
      write_amounts(ws, row, 9, sqlite3_column_double(st, 11), sqlite3_column_double(st, 15));
    }
    lxw_worksheet* ws = next_row(every, &row);
    for (int c = 0; c < FIELDS; ++c) {
      lxw_format* format = formats[0][FIELD_KINDS[c]];
      if (FIELD_KINDS[c] == TEXT) worksheet_write_string(ws, row, (lxw_col_t)c, text(st, c), format);
      else worksheet_write_number(ws, row, (lxw_col_t)c, sqlite3_column_double(st, c), format);
    }
  }
  sqlite3_finalize(st);
}

/* The totals per period and company, a total line of sums, and the chart. */
static void write_summary(lxw_workbook* wb, struct series* summary, const struct group* groups, int n) {
  lxw_worksheet* ws = summary->parts[0];
  char period[32], formula[64], first[16], last[16];
  struct group all = {"", "", "", 0, 0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const struct group* g = &groups[i];
    const lxw_row_t row = (lxw_row_t)(i + 1);
    snprintf(period, sizeof period, "%.7s-%.7s", g->ano, g->mes);
    worksheet_write_string(ws, row, 0, period, formats[0][TEXT]);
    worksheet_write_string(ws, row, 1, g->emp_ss, formats[0][TEXT]);
    worksheet_write_number(ws, row, 2, g->rows, formats[0][COUNT]);
    write_amounts(ws, row, 3, g->ibc, g->ibc_n);
    write_amounts(ws, row, 6, g->cotiz, g->cotiz_n);
    all.rows += g->rows, all.ibc += g->ibc, all.ibc_n += g->ibc_n, all.cotiz += g->cotiz, all.cotiz_n += g->cotiz_n;
  }
  worksheet_freeze_panes(ws, 1, 0);
  /* Ends at row n, which keeps the total line out of the filter. */
  worksheet_autofilter(ws, 0, 0, (lxw_row_t)n, 8);
  worksheet_set_column(ws, 0, 8, 16, NULL);
  const lxw_row_t total = (lxw_row_t)(n + 1);
  worksheet_write_string(ws, total, 0, "Total", formats[1][TEXT]);
  /* The stored results of the formulas in columns 2 to 8, in that order; sums[c - 2] relies on it. */
  const double sums[] = {
      all.rows, all.ibc, all.ibc_n, all.ibc_n - all.ibc, all.cotiz, all.cotiz_n, all.cotiz_n - all.cotiz};
  for (int c = 2; c <= 8; ++c) {
    const int kind = c == 2 ? COUNT : c == 5 || c == 8 ? DIFFERENCE : MONEY;
    /* With no groups the range would run from row 1 up to the header and take in the total's own
       cell, so a plain 0 is written. */
    if (n == 0) {
      worksheet_write_number(ws, total, (lxw_col_t)c, 0, formats[1][kind]);
      continue;
    }
    /* For three groups, column 2 gets "=SUM(C2:C4)" in cell C5. */
    lxw_rowcol_to_cell(first, 1, (lxw_col_t)c);
    lxw_rowcol_to_cell(last, (lxw_row_t)n, (lxw_col_t)c);
    snprintf(formula, sizeof formula, "=SUM(%s:%s)", first, last);
    worksheet_write_formula_num(ws, total, (lxw_col_t)c, formula, formats[1][kind], sums[c - 2]);
  }
  if (n > 0) {
    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
    /* Columns 6 and 7 are the previous and current COTIZ_OBL sums; the difference in column 8 is
       not drawn. */
    for (lxw_col_t c = 6; c <= 7; ++c) {
      lxw_chart_series* s = chart_add_series(chart, NULL, NULL);
      chart_series_set_name_range(s, summary->names[0], 0, c);
      /* Spans columns 0 and 1, so each category is a period together with its company. */
      chart_series_set_categories(s, summary->names[0], 1, 0, (lxw_row_t)n, 1);
      /* Marks the categories as text by hand, since in constant-memory mode the library no longer
         has the written cells to look at. */
      s->categories->has_string_cache = LXW_TRUE;
      chart_series_set_values(s, summary->names[0], 1, c, (lxw_row_t)n, c);
    }
    chart_title_set_name(chart, "Cotización anterior y actual por periodo y empresa");
    chart_axis_set_name(chart->x_axis, "Periodo y empresa");
    chart_axis_set_name(chart->y_axis, "Cotización obligatoria");
    chart_axis_set_num_format(chart->y_axis, "#,##0");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    lxw_chart_options placement = {.x_scale = 1.8, .y_scale = 1.4};
    /* Leaves one empty row below the total line. */
    worksheet_insert_chart_opt(ws, total + 2, 0, chart, &placement);
  }
  worksheet_set_landscape(ws);
  /* One page wide and as many pages tall as needed. */
  worksheet_fit_to_pages(ws, 1, 0);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: workbook_anchor COMPARISON_FILE WORKBOOK\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) fail(argv[1], sqlite3_errmsg(db));
  static struct group groups[GROUPS];
  long long kinds[4] = {0, 0, 0, 0}; /* every row, then the rows of each kind */
  const int n = read_groups(db, groups, kinds);

  /* A copy, because dirname may change the string it is given and argv[2] is still needed. */
  char directory[4096];
  snprintf(directory, sizeof directory, "%s", argv[2]);
  /* In constant-memory mode finished rows go to temporary files, placed here in the workbook's own
     directory. Cells must then be written in row order within each sheet. */
  lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = dirname(directory)};
  lxw_workbook* wb = workbook_new_opt(argv[2], &options);
  if (wb == NULL) fail(argv[2], "cannot be created");
  make_formats(wb);
  /* Static, so `current` and `row` start at 0. by_kind is indexed by the kind itself, and entry 0
     gets no sheet. */
  static struct series summary, by_kind[4], every;
  static const char* const summary_titles[] = {"Periodo", "Empresa", "Filas"};
  static const char* const kind_names[] = {"", "Solo anterior", "Solo actual", "Cambios"};
  /* One row more than the groups, for the total line; nine columns are three titles and the six
     amounts. */
  add_series(wb, &summary, "Resumen", n + 1, 9, summary_titles, AMOUNT_TITLES);
  for (int k = 1; k < 4; ++k) add_series(wb, &by_kind[k], kind_names[k], kinds[k], 12, ROW_TITLES, AMOUNT_TITLES);
  add_series(wb, &every, "Comparación", kinds[0], FIELDS, FIELD_TITLES, NULL);

  write_rows(db, by_kind, &every);
  /* The summary needs only `groups`, whose texts and sums were copied out, so the database can be
     closed before it is written. */
  sqlite3_close(db);
  for (int k = 1; k < 4; ++k) finish_series(&by_kind[k]);
  finish_series(&every);
  write_summary(wb, &summary, groups, n);

  char title[4200];
  snprintf(title, sizeof title, "Comparación de autoliquidaciones: %s", argv[1]);
  lxw_doc_properties properties = {.title = title, .created = time(NULL)};
  workbook_set_properties(wb, &properties);
  /* The file is assembled here, so errors in writing it appear only now. */
  const lxw_error e = workbook_close(wb);
  if (e != LXW_NO_ERROR) fail(argv[2], lxw_strerror(e));
  return 0;
}
