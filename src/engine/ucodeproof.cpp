// The proof of the recompiled code: after the recompilation every object's
// stored source is read back and compared, character for character, with
// the body the scripts executed.
#include "engine/ucodeproof.h"

#include <charconv>
#include <chrono>
#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

// Opens each record line that CodeProofScript selects; ParseCodeProof skips any line that does not
// begin with it, so the writer and the reader of the records must share this one constant.
constexpr std::string_view kRecordMark = "#P#";
// Characters shown on each side of the first difference.
constexpr size_t kContextBefore = 20;
// Counted from the first differing character and including it: with 50 equal characters the
// excerpt covers the character indexes 30 to 79.
constexpr size_t kContextAfter = 30;

// Blanks and control characters, as Firebird drops them around a source.
bool IsBlank(char c) {
    // Without the cast, a platform with signed char would see the bytes of an accented letter as
    // negative numbers, hence below 32, and TrimBlanks would cut them off the ends of a source.
    return static_cast<unsigned char>(c) <= 32;
}

// Narrows the view and copies nothing, so the result is valid only as long as the text behind it.
// A text of blanks alone comes back empty.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Byte offsets at which the characters of a UTF-8 text start; an invalid
// byte counts as a character of its own.
std::vector<size_t> CharacterStarts(std::string_view text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and start no character. "aça" takes the
        // bytes 61 C3 A7 61 and gives the starts 0, 1 and 3.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    return starts;
}

// The characters [from, from + count) of a text, on one line.
std::string Excerpt(std::string_view text, const std::vector<size_t>& starts, size_t from, size_t count) {
    // Reached when the text is empty, for instance when one side of a comparison has nothing left
    // after trimming.
    if (from >= starts.size()) return {};
    const size_t begin = starts[from];
    // The range may reach past the last character; the excerpt then ends with the text instead of
    // indexing beyond the starts.
    const size_t end = from + count >= starts.size() ? text.size() : starts[from + count];
    std::string result = from > 0 ? "…" : "";
    for (const char c : text.substr(begin, end - begin)) {
        // Replaced one for one, so a CR LF pair shows as two blanks and the excerpt keeps its
        // character count.
        result += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
    }
    if (end < text.size()) result += "…";
    return result;
}

// Turns one Base64 field back into its bytes. A field that does not decode throws with the whole
// record line in the message; CaptureOriginalCode and ProveCode catch that and report it as a job
// error, so one unreadable record fails the whole reading.
std::string DecodeField(std::string_view field, const std::string& line) {
    std::string bytes;
    if (!Base64Decode(field, bytes)) throw ECodeProofFormat("linha ilegível na prova do código: " + line);
    return bytes;
}

// The kind of quote is kept beside the text because the same characters in '...' and in "..." are
// not the same thing to CodeLiteralsDifference.
struct TQuoted {
    char Quote;
    std::string Text;  // between the quotes, doubled quotes kept
};

// The quoted texts of a source, in order; comments are skipped. An
// unclosed quote runs to the end.
std::vector<TQuoted> QuotedTexts(std::string_view source) {
    std::vector<TQuoted> texts;
    size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        // Comments are stepped over before quotes are looked for: an apostrophe in a comment would
        // otherwise open a text and shift every later pair.
        if (c == '-' && i + 1 < source.size() && source[i + 1] == '-') {
            const size_t end = source.find('\n', i);
            i = end == std::string_view::npos ? source.size() : end + 1;
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            const size_t end = source.find("*/", i + 2);
            i = end == std::string_view::npos ? source.size() : end + 2;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < source.size()) {
                if (source[j] == c) {
                    // A doubled quote stands for one quote inside the text and does not close it:
                    // 'it''s' is a single text, kept as it''s.
                    if (j + 1 < source.size() && source[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // With an unclosed quote j stops at the end of the source, and the text is all that
            // follows the opening quote.
            texts.push_back({c, std::string(source.substr(i + 1, std::min(j, source.size()) - i - 1))});
            // Continues behind the closing quote. After an unclosed one this is one past the size,
            // which the loop condition ends.
            i = j + 1;
        } else {
            ++i;
        }
    }
    return texts;
}

// Reduces each doubled quote of the given kind to one and leaves the other kind alone: it''s
// becomes it's when the quote is the apostrophe.
std::string Undoubled(const std::string& text, char quote) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        plain += text[i];
        if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) ++i;
    }
    return plain;
}

}  // namespace

std::string CodeLiteralsDifference(std::string_view original, std::string_view stored) {
    const std::vector<TQuoted> before = QuotedTexts(original);
    std::vector<TQuoted> after = QuotedTexts(stored);
    // The rewriting quotes the word LOCAL, reserved now, where it is a name;
    // those quotes are its own.
    std::erase_if(after, [](const TQuoted& quoted) { return quoted.Quote == '"' && quoted.Text == "LOCAL"; });
    const auto shown = [](const TQuoted& quoted) { return std::string(1, quoted.Quote) + quoted.Text + quoted.Quote; };
    size_t j = 0;
    for (const TQuoted& was : before) {
        if (was.Quote == '"' && was.Text == "LOCAL") continue;
        if (j >= after.size()) return FormatText("o texto entre aspas %s do código original sumiu", {shown(was)});
        const TQuoted& now = after[j++];
        bool same = was.Quote == now.Quote && was.Text == now.Text;
        if (!same && was.Quote == '"' && now.Quote == '\'') {
            // A dialect 1 "..." string rewritten as a '...' literal: the same
            // characters once each quote's doubling is undone.
            same = Undoubled(was.Text, '"') == Undoubled(now.Text, '\'');
        }
        if (!same) {
            return FormatText("o texto entre aspas %s do código original foi gravado como %s",
                              {shown(was), shown(now)});
        }
    }
    if (j < after.size()) {
        return FormatText("o código gravado tem um texto entre aspas a mais: %s", {shown(after[j])});
    }
    return {};
}

std::string CodeProofScript(bool recompiledOnly) {
    // Each source cast to UTF8 before it is encoded: the bytes compared are
    // those of the characters, whatever character set holds them.
    const auto encoded = [](const std::string& text) {
        return "coalesce(base64_encode(cast(" + text + " as blob sub_type text character set utf8)), '-')";
    };
    const std::string stored =
        "case o.tipo\n"
        "    when 'SP' then (select first 1 p.rdb$procedure_source from rdb$procedures p\n"
        "                     where p.rdb$procedure_name = o.nome and p.rdb$package_name is null)\n"
        "    when 'TR' then (select first 1 t.rdb$trigger_source from rdb$triggers t\n"
        "                     where t.rdb$trigger_name = o.nome)\n"
        "    when 'FN' then (select first 1 f.rdb$function_source from rdb$functions f\n"
        "                     where f.rdb$function_name = o.nome and f.rdb$package_name is null)\n"
        "    when 'VW' then (select first 1 r.rdb$view_source from rdb$relations r\n"
        "                     where r.rdb$relation_name = o.nome)\n"
        "    when 'PH' then (select first 1 k.rdb$package_header_source from rdb$packages k\n"
        "                     where k.rdb$package_name = o.nome)\n"
        "    when 'PB' then (select first 1 k.rdb$package_body_source from rdb$packages k\n"
        "                     where k.rdb$package_name = o.nome)\n"
        "    when 'CC' then (select first 1 f.rdb$computed_source from rdb$fields f where f.rdb$field_name = o.nome)\n"
        // A default is found through its table's index: the name up to its
        // first dot is the table's but where a quoted table name holds a
        // dot, which alone is looked for among every column.
        "    when 'CD' then coalesce(\n"
        "      (select first 1 rf.rdb$default_source from rdb$relation_fields rf\n"
        "        where rf.rdb$relation_name = substring(o.nome from 1 for position('.' in o.nome) - 1)\n"
        "          and trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name) = o.nome),\n"
        "      (select first 1 rf.rdb$default_source from rdb$relation_fields rf\n"
        "        where trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name) = o.nome))\n"
        "  end";
    // What maps the statements of a procedure or trigger to their lines.
    const std::string debugInfo =
        "case o.tipo\n"
        "    when 'SP' then (select first 1 p.rdb$debug_info from rdb$procedures p\n"
        "                     where p.rdb$procedure_name = o.nome and p.rdb$package_name is null)\n"
        "    when 'TR' then (select first 1 t.rdb$debug_info from rdb$triggers t\n"
        "                     where t.rdb$trigger_name = o.nome)\n"
        "  end";
    return "set list on;\n"
           "select '" +
           std::string(kRecordMark) + " ' || o.tipo || ' ' || " + encoded("o.nome") + " || ' ' || " +
           // Before the recompilation only the sources are read.
           // Before the recompilation the header generated for the object
           // takes the place of the body.
           encoded(recompiledOnly ? "o.ddlb" : "o.ddlh") + " || ' ' ||\n  " + encoded(stored) +
           (recompiledOnly ? std::string()
                           : " || ' ' || o.id || ' ' || coalesce(base64_encode(" + debugInfo + "), '-')") +
           " as p\n"
           "  from xolt_objetos o\n" +
           std::string(recompiledOnly ? " where o.resultado starting with 'OK'\n" : "") + " order by o.id;\n";
}

std::vector<TCodeProofItem> ParseCodeProof(std::string_view output) {
    std::vector<TCodeProofItem> items;
    for (const std::string& rawLine : SplitLines(output)) {
        const std::string line = Trim(rawLine);
        if (!line.starts_with(kRecordMark)) continue;
        const TStringList fields = SplitText(line, ' ');
        // The empty text encodes as nothing, so a field may be empty. The
        // originals come with the row and the debug information.
        if (fields.size() != 5 && fields.size() != 7)
            throw ECodeProofFormat("linha ilegível na prova do código: " + line);
        TCodeProofItem item;
        item.Type = fields[1];
        item.Name = fields[2] == "-" ? std::string() : DecodeField(fields[2], line);
        (fields.size() == 7 ? item.Header : item.Intended) =
            fields[3] == "-" ? std::string() : DecodeField(fields[3], line);
        item.StoredFound = fields[4] != "-";
        if (item.StoredFound) item.Stored = DecodeField(fields[4], line);
        if (fields.size() == 7) {
            const auto [end, error] = std::from_chars(fields[5].data(), fields[5].data() + fields[5].size(), item.Id);
            if (error != std::errc() || end != fields[5].data() + fields[5].size())
                throw ECodeProofFormat("linha ilegível na prova do código: " + line);
            if (fields[6] != "-") item.DebugInfo = DecodeField(fields[6], line);
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::string CodeTypeWord(std::string_view type) {
    static const std::pair<std::string_view, std::string_view> kWords[] = {
        {"SP", "Procedure"},      {"TR", "Trigger"},      {"FN", "Function"},        {"VW", "View"},
        {"PH", "Package Header"}, {"PB", "Package Body"}, {"CC", "Campo calculado"}, {"CD", "Valor Default de campo"},
    };
    for (const auto& [code, word] : kWords) {
        if (code == type) return std::string(word);
    }
    // A code that is not in the table is shown as it is.
    return std::string(type);
}

std::string CodeTextDifference(std::string_view type, std::string_view intended, std::string_view stored) {
    intended = TrimBlanks(intended);
    // A view is executed with its closing ";", which is no part of its source.
    if (type == "VW" && intended.ends_with(';')) intended = TrimBlanks(intended.substr(0, intended.size() - 1));
    stored = TrimBlanks(stored);
    if (intended == stored) return {};
    const std::vector<size_t> intendedStarts = CharacterStarts(intended);
    const std::vector<size_t> storedStarts = CharacterStarts(stored);
    size_t same = 0;
    while (same < intendedStarts.size() && same < storedStarts.size()) {
        const size_t a = intendedStarts[same];
        const size_t b = storedStarts[same];
        const size_t aEnd = same + 1 < intendedStarts.size() ? intendedStarts[same + 1] : intended.size();
        const size_t bEnd = same + 1 < storedStarts.size() ? storedStarts[same + 1] : stored.size();
        if (intended.substr(a, aEnd - a) != stored.substr(b, bEnd - b)) break;
        ++same;
    }
    const size_t from = same > kContextBefore ? same - kContextBefore : 0;
    const size_t count = same - from + kContextAfter;
    return FormatText(
        "o código gravado difere do pretendido a partir do caractere %s: pretendido \"%s\", gravado \"%s\"",
        {std::to_string(same + 1), Excerpt(intended, intendedStarts, from, count),
         Excerpt(stored, storedStarts, from, count)});
}

TCodeFinding ProveCodeItem(const TCodeProofItem& item, const std::string* original) {
    TCodeFinding finding;
    if (!item.StoredFound) {
        finding.Difference = "a fonte gravada no novo banco não foi encontrada";
        return finding;
    }
    finding.Difference = CodeTextDifference(item.Type, item.Intended, item.Stored);
    if (!finding.Difference.empty() || original == nullptr) return finding;
    // The original, not the rewritten text, holds the texts in quotes and
    // the layout that are to come through.
    finding.Difference = CodeLiteralsDifference(*original, item.Stored);
    if (finding.Difference.empty()) finding.Difference = CodeLinesDifference(*original, item.Stored);
    // Blanks before the first word and after the last one Firebird does not
    // store: a difference to tell, not a fault of the code.
    if (finding.Difference.empty()) finding.Layout = CodeEdgeDifference(*original, item.Stored);
    return finding;
}

void TMigrator::MarkUnprovedObjects(TJobResult& job) {
    for (TObjectResult& object : job.ResultData.Objects) {
        const auto found = UnprovedCode.find({object.Type, object.Name});
        if (found == UnprovedCode.end() || !object.Compiled) continue;
        object.Compiled = false;
        object.Result = "#ERRO#: compilou, mas o código gravado não é o pretendido: " + found->second;
    }
}

bool TMigrator::CaptureOriginalCode(TJobResult& job, const std::string& besideFile) {
    const auto started = std::chrono::steady_clock::now();
    OriginalCode.clear();
    const std::string path = PathToUtf8(Utf8Path(besideFile).parent_path() / "codigo_original.sys");
    WriteTextFile(path, CodeProofScript(false));
    TCommandOutcome outcome;
    RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
    std::vector<THeaderLines> headers;
    try {
        if (!IsqlStatementsRan(outcome)) throw ECodeProofFormat(Trim(outcome.ErrorOutput));
        for (TCodeProofItem& item : ParseCodeProof(outcome.Output)) {
            if (!item.StoredFound) continue;
            // The generated header takes the lines the original header took.
            if (const auto lineBreaks = HeaderLineBreaks(item.Type, item.Stored, DebugInfoPositions(item.DebugInfo)))
                headers.push_back({item.Type, item.Id, std::move(item.Header), *lineBreaks});
            OriginalCode[{item.Type, item.Name}] = std::move(item.Stored);
        }
    } catch (const ECodeProofFormat& error) {
        OriginalCode.clear();
        AddJobError(job, FormatText("código original dos objetos não lido: %s", {error.what()}));
        return false;
    }
    if (const std::string updates = HeaderLineBreaksScript(headers); !updates.empty()) {
        const std::string headersPath = PathToUtf8(Utf8Path(besideFile).parent_path() / "linhas_cabecalho.sys");
        WriteTextFile(headersPath, updates + "commit;\n");
        TCommandOutcome updated;
        RunIsql(TargetInstall, TargetDatabase, headersPath, Settings.OwnerUser, Settings.OwnerPassword, updated);
        if (!IsqlStatementsRan(updated) || !Trim(updated.ErrorOutput).empty()) {
            AddJobError(job, FormatText("cabeçalhos dos objetos não ajustados às linhas do original: %s",
                                        {Trim(updated.ErrorOutput)}));
            return false;
        }
    }
    job.CodeProof.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

bool TMigrator::ProveCode(TJobResult& job, const std::string& besideFile, const TCommandOutcome* read) {
    TCodeProof& proof = job.CodeProof;
    // The reading of the originals counts in the proof's time.
    const double captureSeconds = proof.Seconds;
    proof = {};
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&started, captureSeconds] {
        return captureSeconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    TCommandOutcome own;
    if (read == nullptr) {
        const std::string path = PathToUtf8(Utf8Path(besideFile).parent_path() / "prova_codigo.sys");
        WriteTextFile(path, CodeProofScript());
        RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, own);
        read = &own;
    }
    std::vector<TCodeProofItem> items;
    try {
        if (!IsqlStatementsRan(*read)) throw ECodeProofFormat(Trim(read->ErrorOutput));
        items = ParseCodeProof(read->Output);
    } catch (const ECodeProofFormat& error) {
        proof.Seconds = elapsed();
        AddJobError(job, FormatText("verificação do código recompilado não executada: %s", {error.what()}));
        return false;
    }
    proof.Ran = true;
    proof.Objects = static_cast<int64_t>(items.size());
    for (const TCodeProofItem& item : items) {
        const std::string object = CodeTypeWord(item.Type) + " " + item.Name;
        const auto original = OriginalCode.find({item.Type, item.Name});
        const TCodeFinding finding = ProveCodeItem(item, original == OriginalCode.end() ? nullptr : &original->second);
        if (!finding.Layout.empty()) proof.LayoutDifferences.push_back(object + ": " + finding.Layout);
        const std::string& difference = finding.Difference;
        if (difference.empty()) continue;
        UnprovedCode[{item.Type, item.Name}] = difference;
        proof.Differences.push_back(object + ": " + difference);
        AddJobError(job, proof.Differences.back());
    }
    proof.Seconds = elapsed();
    if (proof.Differences.empty() && proof.LayoutDifferences.empty()) {
        Log.Info(
            FormatText("Código verificado: %s objetos, texto idêntico ao pretendido", {std::to_string(proof.Objects)}));
        return true;
    }
    if (proof.Differences.empty()) {
        Log.Warning(
            FormatText("Código verificado: %s objetos, texto igual ao pretendido, mas %s sem os brancos do "
                       "original antes ou depois do código, que o Firebird não guarda:",
                       {std::to_string(proof.Objects), std::to_string(proof.LayoutDifferences.size())}));
    } else {
        Log.Error(FormatText("Código verificado: %s objetos, %s com texto diferente do pretendido",
                             {std::to_string(proof.Objects), std::to_string(proof.Differences.size())}));
        if (!proof.LayoutDifferences.empty()) {
            Log.Warning(
                FormatText("%s sem os brancos do original antes ou depois do código, que o Firebird não guarda:",
                           {std::to_string(proof.LayoutDifferences.size())}));
        }
    }
    for (const std::string& layout : proof.LayoutDifferences) Log.Warning("  " + layout);
    return proof.Differences.empty();
}

}  // namespace vellup
