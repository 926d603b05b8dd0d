// Home of the session summary note: asking Claude for a summary of the project and showing
// it as a yellow note over the session in front will live here. It reaches the sessions only
// through the session lookup and speaks to the user only through the message it is given.
#pragma once

#include <QString>
#include <functional>

namespace tsr {

class ISessionLookup;

class TSummaryNote {
public:
    using TSay = std::function<void(const QString&)>;
    TSummaryNote(const ISessionLookup& ASessions, TSay ASay) : FSessions(ASessions), FSay(std::move(ASay)) {}
    void NoteClick();

private:
    [[maybe_unused]] const ISessionLookup& FSessions;
    TSay FSay;
};

} // namespace tsr
