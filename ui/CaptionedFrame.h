#pragma once

#include <QGroupBox>

namespace tq80 {

// A frame drawn the way the window's layout was designed: the caption's
// glyphs start at the frame's top edge and the border's top line runs through
// the caption's middle. The toolkit's own group box gives the caption a whole
// line of the font's (much taller) line height, which pushes it into the
// controls placed just below it.
class CaptionedFrame : public QGroupBox {
    Q_OBJECT

public:
    explicit CaptionedFrame(const QString& caption, QWidget* parent = nullptr);

    // The caption's place: its left end and its baseline.
    QPoint captionOrigin() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tq80
