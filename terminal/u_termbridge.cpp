/*
 * Stores each text the page writes, then passes it to the handler, if any.
 */
#include "u_termbridge.h"

namespace tsr {

void TTerminalBridge::setObjectMessage(const QString& AValue) {
    FObjectMessage = AValue;
    if (FHandler)
        FHandler(AValue);
}

} // namespace tsr
