// The terminal page's cells as last measured, in this run or an earlier one: kept with the
// program's data, so even the first tab of a start knows its size before its page has
// loaded and can start its session meanwhile. Only the remembering; the fitting is the
// page's, and the choosing the panel's.
#pragma once

#include "u_termscripts.h"

#include <optional>

namespace tsr {

// Read from the file once per run; none before the page was ever measured.
const std::optional<TCellGeometry>& KnownCells();
// Written when it differs from what is known (failures go to the exception log).
void RememberCells(const TCellGeometry& ACells);

} // namespace tsr
