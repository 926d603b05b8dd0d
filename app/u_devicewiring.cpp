#include "u_devicewiring.h"

#include "u_toast.h"

namespace tsr {

TDeviceWiring::TDeviceWiring(const ISessionLookup& ASessions, TSay ASay)
    : FSessions(ASessions), FSay(std::move(ASay)) {}

void TDeviceWiring::UsbClick() { FSay(QString::fromUtf8(kNotAvailableYet)); }
void TDeviceWiring::BluetoothClick() { FSay(QString::fromUtf8(kNotAvailableYet)); }

} // namespace tsr
