/*
 * Builds the texts of the summary note and turns the summary file's bytes into UTF-8. The prompts
 * are fixed German heads and tails with the time stamp put between them. The overlay texts join
 * fixed notes with a blank line. Decoding picks UTF-8 or UTF-16 by the leading byte-order mark.
 */
#include "u_summarytext.h"

#include "u_text.h"

#include <cstdint>
#include <cstdio>

namespace tsr {

namespace {

constexpr const char* kCreateHead =
    "Fasse die INHALTLICHE Arbeit dieser Session zusammen (Aufgaben, Fragen, Entscheidungen, Ergebnisse) und "
    "speichere sie als Datei \".summary\" im aktuellen Projektordner. Schreibe die Zusammenfassung in DERSELBEN "
    "Sprache, in der diese Session gefuehrt wird. Format: zuerst ein kurzer Gesamtueberblick, danach ein "
    "vertikaler Zeitstrahl der wichtigsten Ereignisse - JEDER Eintrag mit Zeitstempel im Format "
    "[YYYY-MM-DD HH:MM] (als aktuelle Zeit gilt [";
constexpr const char* kCreateTail =
    "]). "
    "WICHTIG: Nimm KEINE Eintraege ueber das Erstellen, Aktualisieren oder "
    "Pflegen dieser Zusammenfassung selbst auf - also nichts ueber "
    ".summary/.summaryoriginal oder diese Anweisung; protokolliere "
    "ausschliesslich die eigentliche Arbeit. Lege anschliessend eine "
    "identische Kopie als Datei \".summaryoriginal\" an (gleicher Inhalt) - "
    "sie ist die maschinelle Basis fuer spaetere Aktualisierungen. Reiner "
    "Text.";

constexpr const char* kUpdateHead =
    "Aktualisiere die Session-Zusammenfassung DIFFERENZIELL. Lies zuerst die Datei \".summaryoriginal\" im "
    "Projektordner - sie enthaelt den zuletzt von dir erzeugten VOLLSTAENDIGEN Stand (maschinelle Basis). "
    "Bestimme durch Vergleich mit dem tatsaechlichen Verlauf dieser Session, welche INHALTLICHEN Ereignisse "
    "seither NEU hinzugekommen sind (Vergleich nach Inhalt, nicht nur nach Zeitstempel). Haenge "
    "AUSSCHLIESSLICH diese neuen Ereignisse als weitere Zeitstrahl-Eintraege ans ENDE von \".summary\" an, "
    "jeweils mit Zeitstempel [YYYY-MM-DD HH:MM] (als aktuelle Zeit gilt [";
constexpr const char* kUpdateTail =
    "]). WICHTIG: (1) Schreibe in "
    "derselben Sprache wie die Session. (2) Nimm KEINE Eintraege ueber "
    "das Erstellen/Aktualisieren dieser Zusammenfassung selbst auf "
    "(nichts ueber .summary/.summaryoriginal oder diese Anweisung). "
    "(3) Der bereits vorhandene Inhalt von \".summary\" - einschliesslich "
    "manueller Ergaenzungen des Nutzers - darf NICHT veraendert, "
    "umsortiert oder geloescht werden; nur hinten anfuegen. (4) Gibt es "
    "keine neuen inhaltlichen Ereignisse, aendere \".summary\" gar nicht. "
    "Aktualisiere danach \".summaryoriginal\" so, dass sie den neuen "
    "vollstaendigen Stand widerspiegelt (Basis fuer die naechste "
    "Aktualisierung).";

// CRLF twice, which puts one blank line between the parts of an overlay text.
constexpr const char* kParagraph = "\r\n\r\n";
constexpr const char* kCreating = "Die Zusammenfassung wird gerade von Claude erstellt ...";
constexpr const char* kClickAgain = "Bitte gleich erneut auf das Notiz-Icon klicken, sobald Claude fertig ist.";
constexpr const char* kUpdating = "(Aktualisierung durch Claude laeuft - beim naechsten Oeffnen aktualisiert.)";

// UTF-16 code units to UTF-8; an unpaired surrogate and an odd last byte become U+FFFD.
std::string Utf16ToUtf8(std::string_view ABytes, bool ABigEndian) {
    // Joins two bytes into one code unit in the given byte order: the bytes 0x41 0x00 give 0x0041
    // little-endian and 0x4100 big-endian.
    const auto unit = [&](size_t i) {
        const auto b0 = static_cast<uint8_t>(ABytes[i]);
        const auto b1 = static_cast<uint8_t>(ABytes[i + 1]);
        return static_cast<uint32_t>(ABigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    std::string out;
    out.reserve(ABytes.size());
    size_t i = 0;
    // Runs while a whole code unit remains; a single trailing byte is left for the check after the
    // loop.
    while (i + 1 < ABytes.size()) {
        const uint32_t u = unit(i);
        i += 2;
        // A high surrogate is joined only with a following low one: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end or before anything else
        // falls through and becomes U+FFFD, and the next unit is then read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < ABytes.size()) {
            const uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    if (i < ABytes.size())
        AppendUtf8(out, 0xFFFD);
    return out;
}

} // namespace

std::string SummaryTimeStamp(const std::tm& ALocalTime) {
    // Room for any int in every field, so no value can cut the stamp short.
    char buf[80];
    // tm_year 125, tm_mon 2, tm_mday 7, tm_hour 9, tm_min 5 prints as 2025-03-07 09:05; the zero
    // padding keeps ordinary dates at a fixed width.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", ALocalTime.tm_year + 1900, ALocalTime.tm_mon + 1,
                  ALocalTime.tm_mday, ALocalTime.tm_hour, ALocalTime.tm_min);
    return buf;
}

// Each head ends with an opening bracket and each tail starts with the closing one, so the stamp
// reaches Claude as [YYYY-MM-DD HH:MM].
std::string SummaryCreatePrompt(const std::string& AStamp) { return kCreateHead + AStamp + kCreateTail; }
std::string SummaryUpdatePrompt(const std::string& AStamp) { return kUpdateHead + AStamp + kUpdateTail; }

std::string SummaryCreatingText() { return std::string(kCreating) + kParagraph + kClickAgain; }
std::string SummaryWithUpdateNote(const std::string& AContent) { return AContent + kParagraph + kUpdating; }

// The UTF-8 mark is checked first and only stripped. substr from position 0 never throws, so input
// shorter than a mark simply fails the comparisons, and empty input returns empty text.
std::string SummaryTextFromBytes(std::string_view ABytes) {
    if (ABytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(ABytes.substr(3));
    if (ABytes.substr(0, 2) == "\xFF\xFE")
        return Utf16ToUtf8(ABytes.substr(2), false);
    if (ABytes.substr(0, 2) == "\xFE\xFF")
        return Utf16ToUtf8(ABytes.substr(2), true);
    return std::string(ABytes);
}

// Whitespace-only text is what NoteClick treats as no summary, so it asks Claude to create one.
bool SummaryIsEmpty(std::string_view AText) { return TrimBlanks(AText).empty(); }

} // namespace tsr
