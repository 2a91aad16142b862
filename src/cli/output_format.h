#pragma once

// What the search command writes.
//
//  urls    each row's site, CR LF after each          } the window's two saved files,
//  titled  each row's site, CR LF, its title, CR LF   } GBK by default
//  tsv     a header line, then rank, site, title, keyword, page, domain; tab-separated, LF
//  json    an array of {"rank","site","title","keyword","page","domain"} objects, one a line
//  csv     the columns of tsv, header included, as spreadsheets open it by double-click:
//          RFC 4180 quoting, UTF-8 with a byte-order mark, CR LF
//  xlsx    a workbook of those columns (see xlsx_workbook.h); not text, so not here
//
// The domain (the site's registrable domain) comes last, so readers of the earlier columns
// keep working.
//
// With several keywords, urls and titled give each keyword's rows one after another in
// keyword order; the other formats say on every row which keyword it came from, and are
// always UTF-8. Their columns are one list, tableColumns(): a column added there reaches
// every one of them.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/options.h"
#include "batch/keyword_harvest.h"

namespace sh::cli {

using sh::batch::KeywordHarvest;
using sh::harvest::ResultList;
using sh::text::Text;

// The encoding a format is written in when --encoding is left out, or as given.
Encoding effectiveEncoding(Format format, std::optional<Encoding> requested);

// One column of the tabular formats (tsv, json, csv, xlsx).
struct TableColumn {
    const char* name;
    bool number;  // a whole number: a number in json and xlsx, text elsewhere
};

// rank, site, title, keyword, page, domain.
std::span<const TableColumn> tableColumns();

// Calls `row` with the cells of every row in turn, harvest after harvest, one cell per
// column of tableColumns(): UTF-8 text as it stands (a title may hold a tab; tsv alone
// cannot carry one), a number column's decimal digits.
void forEachTableRow(const std::vector<KeywordHarvest>& harvests,
                     const std::function<void(const std::vector<std::string>& cells)>& row);

// The text of every format but xlsx (empty for xlsx).
std::string formatHarvests(const std::vector<KeywordHarvest>& harvests, Format format,
                           Encoding encoding);

// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
std::string csvField(std::string_view utf8);

// A JSON string literal (quotes included) of UTF-8 text; control characters escaped.
std::string jsonString(std::string_view utf8);

}  // namespace sh::cli
