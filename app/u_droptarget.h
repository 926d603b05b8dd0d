// Home of drag and drop onto the window: files, links and images dropped on the window will
// be taken in here and handed to the session in front as attachments. It reaches the
// sessions only through the session lookup and owns no widget of its own.
#pragma once

namespace tsr {

class ISessionLookup;

class TDropTarget {
public:
    explicit TDropTarget(const ISessionLookup& ASessions) : FSessions(ASessions) {}
    // A drag is over the window (the panels then leave drop targets alone).
    bool DragActive() const { return FDragActive; }

private:
    [[maybe_unused]] const ISessionLookup& FSessions;
    bool FDragActive = false;
};

} // namespace tsr
