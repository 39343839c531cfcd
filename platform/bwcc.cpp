#include "platform/bwcc.h"

BorShade::BorShade(int style, QWidget* parent) : QFrame(parent) {
    switch (style) {
        case 2: setFrameStyle(QFrame::HLine | QFrame::Sunken); break;
        case 3: setFrameStyle(QFrame::VLine | QFrame::Sunken); break;
        default:
            setFrameStyle(QFrame::Panel | QFrame::Sunken);
            setLineWidth(1);
            break;
    }
}
