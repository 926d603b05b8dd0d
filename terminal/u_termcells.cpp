/*
 * Keeps the last measured cell geometry in memory for the run and in a JSON file in the program's
 * data folder. The file is read once, on the first call to either function; a change is written to
 * memory at once and then to the file, with failures logged rather than raised.
 */
#include "u_termcells.h"

#include "u_errorlog.h"
#include "u_filewrite.h"

#include <filesystem>
#include <system_error>

namespace tsr {

namespace {

constexpr const char* kCellsLogContext = "TerminalCells";
std::filesystem::path CellsFile() { return AppDataFolder() / "terminal-cells.json"; }

std::optional<TCellGeometry>& Known() {
    // The lambda runs only on the first call; a missing file gives none, and an unreadable or
    // unparsable one gives none as well.
    static std::optional<TCellGeometry> cells = []() -> std::optional<TCellGeometry> {
        std::error_code ec;
        if (!std::filesystem::exists(CellsFile(), ec))
            return std::nullopt;
        try {
            return ParseCellGeometry(ReadFileBytes(CellsFile()));
        } catch (const std::exception& e) {
            LogException(e, kCellsLogContext);
            return std::nullopt;
        }
    }();
    return cells;
}

} // namespace

const std::optional<TCellGeometry>& KnownCells() { return Known(); }

void RememberCells(const TCellGeometry& ACells) {
    std::optional<TCellGeometry>& known = Known();
    // Equal geometry writes nothing, so repeated measurements cost no file access.
    if (known == ACells)
        return;
    // Set before writing, so a failed write still leaves the new value known for the rest of the
    // run.
    known = ACells;
    try {
        WriteFileAtomic(CellsFile(), FormatCellGeometry(ACells));
    } catch (const std::exception& e) {
        LogException(e, kCellsLogContext);
    }
}

} // namespace tsr
