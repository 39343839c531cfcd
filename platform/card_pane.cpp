// SPDX-License-Identifier: GPL-3.0-or-later
// The detail pane beside the list of cards, and the pictures a card takes.
#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QScrollArea>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/layer.h"

namespace {

// How wide the pane starts, in average characters, and how large its
// picture is drawn.
constexpr int PANE_CHARS = 46;
constexpr int PICTURE_SIDE = 128;
// A picture file taken as it is up to this size; a larger one, or one of
// more pixels, is made smaller.
constexpr qint64 PICTURE_BYTES = 256 * 1024;
constexpr int PICTURE_PIXELS = 512;

}  // namespace

KCardPane::KCardPane(TCardPane* o, QWidget* parent) : QScrollArea(parent), owner(o) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The values wrap at the pane's width; it never scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Karte"));
    auto* inside = new QWidget(this);
    column_ = new QVBoxLayout(inside);
    picture_ = new QLabel(inside);
    picture_->setAccessibleName(QStringLiteral("Foto"));
    picture_->hide();
    column_->addWidget(picture_, 0, Qt::AlignLeft);
    button_ = new KButton(inside);
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        if (owner && owner->Parent && command_ != 0) owner->Parent->command(command_, BN_CLICKED);
    });
    column_->addStretch(1);
    column_->addWidget(button_, 0, Qt::AlignLeft);
    setWidget(inside);
    clear();
}

QSize KCardPane::sizeHint() const {
    return {PANE_CHARS * fontMetrics().averageCharWidth(), QScrollArea::sizeHint().height()};
}

void KCardPane::clear() {
    delete values_;
    values_ = new QWidget(widget());
    grid_ = new QGridLayout(values_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setColumnStretch(1, 1);
    column_->insertWidget(1, values_);
    // Shown now, not when the event loop next runs: what the pane says is
    // there as soon as the program put it there.
    values_->show();
    rows_ = 0;
    lastGroup_.clear();
    picture_->clear();
    picture_->hide();
}

void KCardPane::addLine(const QString& group, const QString& label, const QString& value, int kind) {
    if (group != lastGroup_ && !group.isEmpty()) {
        auto* heading = new QLabel(group, values_);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        heading->setAccessibleName(group);
        grid_->addWidget(heading, rows_++, 0, 1, 2);
        heading->show();
    }
    lastGroup_ = group;
    auto* name = new QLabel(label + QLatin1Char(':'), values_);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QString shown = value;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* v = new QLabel(values_);
    v->setWordWrap(true);
    Qt::TextInteractionFlags flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (kind == CPL_MAIL || kind == CPL_WEB) {
        QString target = shown.trimmed();
        if (kind == CPL_MAIL)
            target = QStringLiteral("mailto:") + target;
        else if (!target.contains(QStringLiteral("://")))
            target = QStringLiteral("https://") + target;
        v->setTextFormat(Qt::RichText);
        v->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped()));
        flags |= Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
        connect(v, &QLabel::linkActivated, v, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    } else {
        v->setTextFormat(Qt::PlainText);
        v->setText(shown);
    }
    v->setTextInteractionFlags(flags);
    // A value takes the width there is and wraps in it; one too long to
    // wrap (an address on the web) shows its start, and whole in its tip.
    v->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    v->setToolTip(shown);
    v->setFocusPolicy(Qt::StrongFocus);
    v->setAccessibleName(shown);
    name->setBuddy(v);
    grid_->addWidget(name, rows_, 0, Qt::AlignTop);
    grid_->addWidget(v, rows_++, 1);
    name->show();
    v->show();
}

bool KCardPane::setPicture(const QByteArray& base64) {
    picture_->clear();
    picture_->hide();
    if (base64.isEmpty()) return false;
    const QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    QImage image;
    if (!bytes || !image.loadFromData(*bytes)) return false;
    if (image.width() > PICTURE_SIDE || image.height() > PICTURE_SIDE)
        image = image.scaled(PICTURE_SIDE, PICTURE_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture_->setPixmap(QPixmap::fromImage(image));
    picture_->show();
    return true;
}

void KCardPane::setButton(const QString& text, int command) {
    command_ = command;
    button_->setText(text);
    button_->setVisible(!text.isEmpty());
}

void KCardPane::setWantedWidth(int pixels) {
    wanted_ = pixels;
    applied_ = false;
    applyWidth();
}

int KCardPane::shownWidth() const { return applied_ && isVisible() ? width() : wanted_; }

// The width asked for, once the splitter has room for it: at the first
// show or the first size the layout gives.
void KCardPane::applyWidth() {
    auto* split = qobject_cast<QSplitter*>(parentWidget());
    if (applied_ || !split || !isVisible()) return;
    if (wanted_ > 0) {
        if (split->width() <= wanted_ + split->handleWidth()) return;
        split->setSizes({split->width() - wanted_ - split->handleWidth(), wanted_});
    }
    applied_ = true;
}

void KCardPane::showEvent(QShowEvent* e) {
    QScrollArea::showEvent(e);
    applyWidth();
}

void KCardPane::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    applyWidth();
}

// ---- TCardPane ----------------------------------------------------------------------

TCardPane::TCardPane(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

static KCardPane* paneOf(HWND h) { return dynamic_cast<KCardPane*>(widgetOf(h)); }

void TCardPane::Clear() {
    if (KCardPane* p = paneOf(HWindow)) p->clear();
}

void TCardPane::AddLine(LPCSTR group, LPCSTR label, LPCSTR value, int kind) {
    if (KCardPane* p = paneOf(HWindow))
        p->addLine(qFromAnsi(group ? group : ""), qFromAnsi(label ? label : ""), qFromAnsi(value ? value : ""), kind);
}

bool TCardPane::SetPicture(const std::string& base64) {
    KCardPane* p = paneOf(HWindow);
    return p && p->setPicture(QByteArray::fromStdString(base64));
}

void TCardPane::SetButton(LPCSTR text, int commandId) {
    buttonText_ = text ? text : "";
    command_ = commandId;
    if (KCardPane* p = paneOf(HWindow)) p->setButton(qFromAnsi(buttonText_), command_);
}

int TCardPane::GetWidth() {
    KCardPane* p = paneOf(HWindow);
    return p ? p->shownWidth() : -1;
}

void TCardPane::SetWidth(int pixels) {
    if (KCardPane* p = paneOf(HWindow)) p->setWantedWidth(pixels);
}

void TCardPane::attached() {
    if (KCardPane* p = paneOf(HWindow)) p->setButton(qFromAnsi(buttonText_), command_);
}

bool ReadPictureFile(LPCSTR path, std::string& base64, std::string& type, std::string& error) {
    const QString name = QFile::decodeName(path ? path : "");
    QImageReader reader(name);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format().toLower();
    QImage image = reader.read();
    if (image.isNull()) {
        error = ansiFromQ(QStringLiteral("Die Datei %1 ist kein Bild, das Kartolin lesen kann.").arg(name));
        return false;
    }
    const qint64 size = QFileInfo(name).size();
    if ((format == "jpeg" || format == "png") && size <= PICTURE_BYTES && image.width() <= PICTURE_PIXELS &&
        image.height() <= PICTURE_PIXELS) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            error = ansiFromQ(QStringLiteral("Die Datei %1 kann nicht gelesen werden.").arg(name));
            return false;
        }
        base64 = file.readAll().toBase64().toStdString();
        type = format.toStdString();
        return true;
    }
    if (image.width() > PICTURE_PIXELS || image.height() > PICTURE_PIXELS)
        image = image.scaled(PICTURE_PIXELS, PICTURE_PIXELS, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_RGB32).save(&out, "JPEG", 85)) {
        error = ansiFromQ(QStringLiteral("Das Bild %1 kann nicht umgewandelt werden.").arg(name));
        return false;
    }
    base64 = bytes.toBase64().toStdString();
    type = "jpeg";
    return true;
}
