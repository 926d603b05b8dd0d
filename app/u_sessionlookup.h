// What the main window's parts may ask about the open sessions: how many pages, which
// terminal sits on a page and which is in front. Read-only: opening, closing and switching
// tabs stay with the session tabs.
#pragma once

namespace tsr {

class TTerminalPanel;

class ISessionLookup {
public:
    virtual ~ISessionLookup() = default;
    virtual int PageCount() const = 0;
    // The terminal of page AIndex; nullptr when out of range or the page holds none.
    virtual TTerminalPanel* TerminalAt(int AIndex) const = 0;
    virtual TTerminalPanel* ActiveTerminal() const = 0;
};

} // namespace tsr
