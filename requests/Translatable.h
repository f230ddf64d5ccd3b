#pragma once

// Marks a text for Qt's translation tools, which find the macro by its name;
// it stands for the text itself, the window's Chinese. The text is looked up
// in the user's language only where it is shown (WindowFields::translated),
// so this layer needs nothing of Qt.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
