// The small dialogs' own look: the program's flat dark face (one accent colour, a focus ring,
// plain flat buttons), icons drawn from the icon font the program carries instead of the
// platform's coloured bitmaps, and message boxes whose buttons a typed letter cannot press.
// It shows what it is given; which question to ask is the caller's.
#pragma once

#include <QString>

class QDialog;
class QInputDialog;
class QWidget;

namespace tsr {

enum class TBoxIcon { Question, Warning };

// The style sheet every small dialog of the program wears.
QString FlatDialogStyle();

// A message box in the flat look, captioned ACaption. AAsk: Yes and No, No the default and
// the answer of Escape; else a single OK. True for Yes (or OK).
bool FlatMessageBox(QWidget* AParent, TBoxIcon AIcon, const QString& ACaption, const QString& AText, bool AAsk);

// A one-line input dialog in the flat look, wide enough for its whole caption and prompt.
void DressInputDialog(QInputDialog& ADialog);

} // namespace tsr
