#pragma once

// The xlsx format: a workbook of one sheet with the columns of tsv (tableColumns()), for
// people who go on in Excel or WPS. The header row is bold, frozen and carries a filter;
// number columns hold numbers; each site that is an http or https address is a link, a
// HYPERLINK formula in the look of Excel's links; the columns are as wide as their text,
// within bounds.
//
// Written with libxlsxwriter in its constant-memory mode: a row goes to the library's
// temporary file as soon as the next one starts, so the cells, links included, cost the
// same memory for any number of rows. The library writes to a named file only, never to
// a stream: see FileMaker in export/list_file.h for how that file reaches its
// destination.

#include <filesystem>
#include <string>
#include <vector>

#include "batch/keyword_harvest.h"

namespace sh::cli {

using sh::batch::KeywordHarvest;
using sh::harvest::ResultList;
using sh::text::Text;

// The rows a sheet holds below its header.
inline constexpr long long kMaxWorkbookRows = 1048575;
struct WorkbookOutcome {
    std::string error;  // why no workbook was written; empty when it was
};

// Writes the rows of `harvests` as a workbook to `file` (created, or truncated and
// written again). The library's own temporary files go to `scratchDirectory`. More rows
// than kMaxWorkbookRows are refused before anything is written. Text is UTF-8 as in
// tsv, control characters included (escaped as the format asks), so the workbook stays
// valid whatever a page's title held.
WorkbookOutcome writeWorkbook(const std::vector<KeywordHarvest>& harvests,
                              const std::filesystem::path& file,
                              const std::filesystem::path& scratchDirectory);

}  // namespace sh::cli
