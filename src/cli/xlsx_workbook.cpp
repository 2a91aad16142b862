#include "cli/xlsx_workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "cli/output_format.h"

namespace sh::cli {

namespace {

// Excel's own limits on a cell's text and on a string written in a formula (in UTF-16
// units, as Excel counts).
constexpr std::size_t kMaxCellCharacters = 32767;
constexpr std::size_t kMaxFormulaStringUnits = 255;
// The look of Excel's Hyperlink style: its blue, underlined.
constexpr lxw_color_t kLinkColor = 0x0563C1;
// Column widths, in characters of the default font.
constexpr double kMinColumnWidth = 6;
constexpr double kMaxColumnWidth = 60;

// Owns the library's workbook: closing it (which writes the file) also frees it, so a
// workbook given up on is closed too, and its file then thrown away by the caller.
class Workbook {
public:
    Workbook(const std::filesystem::path& file, const std::string& scratchDirectory)
        : m_scratch(scratchDirectory) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_scratch.data();
        m_workbook = workbook_new_opt(file.c_str(), &options);
    }
    ~Workbook() {
        if (m_workbook)
            workbook_close(m_workbook);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return m_workbook; }
    lxw_error close() { return workbook_close(std::exchange(m_workbook, nullptr)); }

private:
    std::string m_scratch;
    lxw_workbook* m_workbook = nullptr;
};

std::string libraryError(lxw_error error) {
    return std::string("the workbook could not be written: ") + lxw_strerror(error);
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most kMaxCellCharacters characters, cut at a character's boundary.
std::string_view cellText(std::string_view utf8) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (isContinuationByte(utf8[i]))
            continue;
        if (++characters > kMaxCellCharacters)
            return utf8.substr(0, i);
    }
    return utf8;
}

// How wide the text shows: East Asian characters take two columns.
double displayWidth(std::string_view utf8) {
    double width = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        // Lead bytes of U+2E80 and above (CJK, Hangul, full-width forms).
        width += c >= 0xE2 && !(c == 0xE2 && i + 1 < utf8.size() &&
                                static_cast<unsigned char>(utf8[i + 1]) < 0xBA)
                     ? 2
                     : 1;
    }
    return width;
}

bool isWebAddress(std::string_view site) {
    auto startsWith = [&](std::string_view scheme) {
        return site.size() > scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), site.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
               });
    };
    return startsWith("http://") || startsWith("https://");
}

// UTF-16 units of the text, as Excel counts a string's length.
std::size_t utf16Units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;  // a four-byte character takes a surrogate pair
    }
    return units;
}

// Excel reads "_xHHHH_" in a cell's text as an escaped character; a title that holds
// such text literally keeps it by escaping its underscore.
std::string keepLiteralEscapes(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find("_x"); at != std::string_view::npos;
         at = text.find("_x", at + 1)) {
        if (at + 7 > text.size() || text[at + 6] != '_' ||
            !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 2,
                         text.begin() + static_cast<std::ptrdiff_t>(at) + 6,
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        out.append(text.substr(done, at - done)).append("_x005F");
        done = at;
    }
    return out.append(text.substr(done));
}

// The formula that shows `site` as a link, =HYPERLINK("site","site"), or empty when a
// formula cannot hold it: an address that is not http or https, holds a control
// character or text Excel would read as one of its escapes, or is longer than a string
// in a formula may be (its quotes doubled). Only a checked web address reaches the
// formula, so no cell's text can make a formula of its own.
std::string linkFormula(std::string_view site) {
    if (!isWebAddress(site) ||
        std::any_of(site.begin(), site.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
        keepLiteralEscapes(site) != site)
        return {};
    std::string literal = "\"";
    for (const char c : site) {
        literal += c;
        if (c == '"')
            literal += '"';
    }
    literal += '"';
    if (utf16Units(literal) - 2 > kMaxFormulaStringUnits)
        return {};
    return "=HYPERLINK(" + literal + "," + literal + ")";
}

}  // namespace

WorkbookOutcome writeWorkbook(const std::vector<KeywordHarvest>& harvests,
                              const std::filesystem::path& file,
                              const std::filesystem::path& scratchDirectory) {
    WorkbookOutcome outcome;
    long long rowCount = 0;
    for (const KeywordHarvest& harvest : harvests) rowCount += harvest.rows.rowCount();
    if (rowCount > kMaxWorkbookRows) {
        outcome.error = "a sheet holds at most " + std::to_string(kMaxWorkbookRows) +
                        " rows and there are " + std::to_string(rowCount) +
                        "; write csv or tsv instead";
        return outcome;
    }

    Workbook workbook(file, scratchDirectory.string());
    if (!workbook.get()) {
        outcome.error = libraryError(LXW_ERROR_CREATING_XLSX_FILE);
        return outcome;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), "sites");
    lxw_format* bold = workbook_add_format(workbook.get());
    lxw_format* link = workbook_add_format(workbook.get());
    if (!sheet || !bold || !link) {
        outcome.error = libraryError(LXW_ERROR_MEMORY_MALLOC_FAILED);
        return outcome;
    }
    format_set_bold(bold);
    format_set_font_color(link, kLinkColor);
    format_set_underline(link, LXW_UNDERLINE_SINGLE);

    const std::span<const TableColumn> columns = tableColumns();
    const auto lastColumn = static_cast<lxw_col_t>(columns.size() - 1);
    lxw_error error = LXW_NO_ERROR;
    auto check = [&](lxw_error result) {
        if (error == LXW_NO_ERROR)
            error = result;
    };
    // The row count is known before the first row, as constant-memory mode wants.
    worksheet_freeze_panes(sheet, 1, 0);
    check(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rowCount), lastColumn));
    std::vector<double> widths(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), columns[c].name, bold));
        // Room for the filter's button beside the name.
        widths[c] = displayWidth(columns[c].name) + 3;
    }

    std::size_t siteColumn = columns.size();
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (std::string_view(columns[c].name) == "site")
            siteColumn = c;
    lxw_row_t row = 0;
    std::string text;
    forEachTableRow(harvests, [&](const std::vector<std::string>& cells) {
        if (error != LXW_NO_ERROR)
            return;
        ++row;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto column = static_cast<lxw_col_t>(c);
            const std::string& cell = cells[c];
            widths[c] = std::max(widths[c], displayWidth(cell));
            long long number = 0;
            const auto [end, parsed] =
                std::from_chars(cell.data(), cell.data() + cell.size(), number);
            if (columns[c].number && parsed == std::errc() && end == cell.data() + cell.size()) {
                check(worksheet_write_number(sheet, row, column, static_cast<double>(number),
                                             nullptr));
                continue;
            }
            if (c == siteColumn) {
                // A formula rather than the library's links, which it keeps, some 2 KB
                // each, until the workbook is closed, and which Excel takes only 65,530
                // of in a sheet. The site is its cached result, what a reader that
                // computes nothing shows.
                if (const std::string formula = linkFormula(cell); !formula.empty()) {
                    check(worksheet_write_formula_str(sheet, row, column, formula.c_str(), link,
                                                      cell.c_str()));
                    continue;
                }
            }
            text = keepLiteralEscapes(cellText(cell));
            check(worksheet_write_string(sheet, row, column, text.c_str(), nullptr));
        }
    });
    for (std::size_t c = 0; c < columns.size(); ++c)
        check(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                   std::clamp(widths[c] + 1, kMinColumnWidth, kMaxColumnWidth),
                                   nullptr));
    if (error != LXW_NO_ERROR) {
        outcome.error = libraryError(error);
        return outcome;
    }
    // The library writes the rows to its temporary file without looking at the outcome,
    // so a full disk would give a cut-off sheet in a workbook that reports success: the
    // last row is written out here (closing then has none left to write) and the file's
    // error flag is read.
    lxw_worksheet_write_single_row(sheet);
    if (FILE* rows = sheet->optimize_tmpfile) {
        errno = 0;
        if (std::fflush(rows) != 0 || std::ferror(rows)) {
            outcome.error = "the workbook could not be written: its rows could not be kept in " +
                            scratchDirectory.string() + ": " +
                            (errno != 0 ? std::strerror(errno) : "a write failed");
            return outcome;
        }
    }
    if (const lxw_error closed = workbook.close(); closed != LXW_NO_ERROR)
        outcome.error = libraryError(closed);
    return outcome;
}

}  // namespace sh::cli
