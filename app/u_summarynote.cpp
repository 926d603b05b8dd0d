#include "u_summarynote.h"

#include "u_toast.h"

namespace tsr {

void TSummaryNote::NoteClick() { FSay(QString::fromUtf8(kNotAvailableYet)); }

} // namespace tsr
