/*
 * Lays out harvested rows as the text of an output file. The urls and titled formats reuse the
 * list-file text from the export code, and that text is converted to UTF-8 unless GBK is wanted.
 * Tsv, csv and json all go through forEachTableRow, which lays each row out as the columns of
 * tableColumns. As a result, those three formats share one set of column names and one order.
 */
#include "cli/output_format.h"

#include <cstdio>
#include <string_view>

#include "export/list_file.h"
#include "harvest/registrable_domain.h"
#include "text/codepage.h"

namespace sh::cli {

namespace {

// A TSV field cannot hold a tab or a line break; they become spaces.
std::string tsvField(std::string text) {
    // Bytes are replaced one for one, so the length stays the same. UTF-8 multi-byte characters
    // never contain these bytes and pass unchanged.
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// A row's registrable domain: the one the replay worked out, or worked out now.
std::string domainOf(const KeywordHarvest& harvest, std::size_t row) {
    // Rows past the end of domainOfRow, including every row when it is empty, get their domain
    // worked out from their site cell.
    if (row < harvest.domainOfRow.size())
        return harvest.domainOfRow[row];
    return sh::harvest::registrableDomain(sh::text::utf8(harvest.rows.rows()[row].cells[1]));
}

// Each keyword's list text is appended in harvest order; the result is still Text bytes, which
// formatHarvests converts when needed.
std::string listFileText(const std::vector<KeywordHarvest>& harvests, Format format) {
    std::string text;
    for (const KeywordHarvest& harvest : harvests) {
        text += format == Format::Urls ? sh::exporting::urlsFileText(harvest.rows).bytes()
                                       : sh::exporting::urlsAndTitlesFileText(harvest.rows).bytes();
    }
    return text;
}

}  // namespace

// Only urls and titled follow a requested encoding, defaulting to GBK. For example, (Json, Gbk)
// gives Utf8 and (Urls, unset) gives Gbk.
Encoding effectiveEncoding(Format format, std::optional<Encoding> requested) {
    if (format != Format::Urls && format != Format::Titled)
        return Encoding::Utf8;
    return requested.value_or(Encoding::Gbk);
}

// Bytes from 0x80 up are copied as they are, so UTF-8 input stays UTF-8; DEL also passes, which
// JSON allows.
std::string jsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string csvField(std::string_view utf8) {
    // A field is quoted only when it holds a comma, a quote, CR or LF, and a quote inside is
    // doubled: a"b becomes "a""b".
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(utf8);
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::span<const TableColumn> tableColumns() {
    // The order fixes the cell indices that forEachTableRow fills. number marks the columns that
    // JSON writes without quotes.
    static constexpr TableColumn kColumns[] = {
        {"rank", true},     {"site", false}, {"title", false},
        {"keyword", false}, {"page", true},  {"domain", false},
    };
    return kColumns;
}

void forEachTableRow(const std::vector<KeywordHarvest>& harvests,
                     const std::function<void(const std::vector<std::string>& cells)>& row) {
    using sh::text::utf8;
    // One vector is reused for every row, so a callback must copy whatever it keeps.
    std::vector<std::string> cells(tableColumns().size());
    for (const KeywordHarvest& harvest : harvests) {
        const std::string keyword = utf8(harvest.keyword);
        const auto& rows = harvest.rows.rows();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // The rank is the row's index within its keyword's run, as its cell says.
            cells[0] = utf8(rows[r].cells[0]);
            cells[1] = utf8(rows[r].cells[1]);
            cells[2] = utf8(rows[r].cells[2]);
            cells[3] = keyword;
            // pageOfRow is indexed without a check, so it must hold an entry for every row.
            cells[4] = std::to_string(harvest.pageOfRow[r]);
            cells[5] = domainOf(harvest, r);
            row(cells);
        }
    }
}

std::string formatHarvests(const std::vector<KeywordHarvest>& harvests, Format format,
                           Encoding encoding) {
    using sh::text::utf8;
    const std::span<const TableColumn> columns = tableColumns();
    switch (format) {
        case Format::Urls:
        case Format::Titled: {
            std::string text = listFileText(harvests, format);
            // GBK text is returned as it is; otherwise the whole text is converted in one step.
            return encoding == Encoding::Gbk ? text : utf8(Text(std::move(text)));
        }
        case Format::Tsv: {
            std::string out;
            // The column names are fixed ASCII with no tabs, so the header needs no tsvField.
            for (std::size_t c = 0; c < columns.size(); ++c)
                out.append(c == 0 ? "" : "\t").append(columns[c].name);
            out += '\n';
            forEachTableRow(harvests, [&](const std::vector<std::string>& cells) {
                for (std::size_t c = 0; c < cells.size(); ++c)
                    out.append(c == 0 ? "" : "\t").append(tsvField(cells[c]));
                out += '\n';
            });
            return out;
        }
        case Format::Csv: {
            // The byte-order mark is what makes Excel and WPS read UTF-8 rather than the
            // system's code page.
            std::string out = "\xEF\xBB\xBF";
            for (std::size_t c = 0; c < columns.size(); ++c)
                out.append(c == 0 ? "" : ",").append(csvField(columns[c].name));
            out += "\r\n";
            forEachTableRow(harvests, [&](const std::vector<std::string>& cells) {
                for (std::size_t c = 0; c < cells.size(); ++c)
                    out.append(c == 0 ? "" : ",").append(csvField(cells[c]));
                out += "\r\n";
            });
            return out;
        }
        case Format::Json: {
            // The array holds one object per line. The separator is a bare newline before the
            // first object and ",\n" before each later one.
            std::string out = "[";
            const char* separator = "\n";
            forEachTableRow(harvests, [&](const std::vector<std::string>& cells) {
                out += separator;
                out += '{';
                for (std::size_t c = 0; c < cells.size(); ++c) {
                    out.append(c == 0 ? "\"" : ", \"").append(columns[c].name).append("\": ");
                    out += columns[c].number ? cells[c] : jsonString(cells[c]);
                }
                out += '}';
                separator = ",\n";
            });
            // With no rows out is still "[", so the result is "[]\n"; otherwise the closing
            // bracket goes on a line of its own.
            return out + (out.size() > 1 ? "\n]\n" : "]\n");
        }
        case Format::Xlsx:
            return {};
    }
    return {};
}

}  // namespace sh::cli
