// The UI queue of the running program: closures run on the thread of the QApplication
// through queued meta-calls on the application object. Nothing else lives here.
#pragma once

#include "u_uiqueue.h"

namespace tsr {

class TQtUiQueue : public TUiQueue {
public:
    void Post(std::function<void()> AClosure) override;
    bool IsUiThread() const override;
};

// The queue every part of the program shares; valid while a QCoreApplication exists.
TUiQueue& AppUiQueue();

} // namespace tsr
