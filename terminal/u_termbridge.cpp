#include "u_termbridge.h"

#include "u_termpanel.h"

namespace tsr {

void TTerminalBridge::setObjectMessage(const QString& AValue) {
    FObjectMessage = AValue;
    if (FPanel)
        FPanel->HandleBridgeMessage(AValue);
}

} // namespace tsr
