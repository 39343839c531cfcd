// SPDX-License-Identifier: GPL-3.0-or-later
// Printer device contexts: CUPS queues and PDF files.
//
// A job is kept in a temporary file, page by page, until ENDDOC hands it
// over, so that ABORTDOC leaves nothing printed, a page ended last of all
// does not come out as an empty sheet, and a long job does not grow in
// memory.  For a queue, ENDDOC draws the job into a PDF file and hands that
// to CUPS itself, whose answer decides whether the job was printed.  Device units are 300 dots per inch unless the init
// data of CreateDC name others; the device's own font is a fixed-pitch
// 10-point one, like the printers' own fonts of old, and CreateFont makes
// others of a face and a height.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QPointer>
#include <QImage>
#include <QLabel>
#include <QTemporaryFile>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/cups_queue.h"
#include "base/file_ops.h"
#include "platform/layer.h"
#include "platform/printer_dc.h"

namespace {

constexpr int DEFAULT_DPI = 300;
// The unprintable rim around the page: 40 dots (about 3.4 mm) on each side.
constexpr qreal RIM_POINTS = 40.0 * 72.0 / DEFAULT_DPI;
// The device units per inch that init data may ask for: coarse enough that
// a sheet's coordinates and a font's metrics stay within 16 bits.
constexpr int MIN_DPI = 72;
constexpr int MAX_DPI = 2540;

// 10 points in device units (42 at 300 dots per inch).
int tenPointPixels(int dpi) { return static_cast<int>(std::lround(10.0 * dpi / 72.0)); }

// A PDF file that takes the place of its target only when it is whole
// (fileops::Replacement: written under a name of its own beside the target,
// synced, swapped in, the directory synced).  A write that fails in any part
// (the disk full, a size limit) leaves the old file as it was and nothing
// beside it.  A symbolic link under the PDF's name is replaced by the new
// file, as the printer's port is that name.
class PdfFile {
public:
    explicit PdfFile(const QString& target) : target_(QFile::encodeName(target).toStdString()) {}
    ~PdfFile() { cancel(); }
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    bool open() {
        if (replacement_.begin(target_, fileops::LinkPolicy::ReplaceLink) != 0) return false;
        if (!file_.open(replacement_.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            cancel();
            return false;
        }
        return true;
    }

    QIODevice* device() { return &file_; }

    bool commit() {
        bool ok = file_.flush() && file_.error() == QFileDevice::NoError;
        file_.close();
        ok = ok && file_.error() == QFileDevice::NoError && replacement_.commit() == 0;
        if (!ok) cancel();
        return ok;
    }

    void cancel() {
        if (file_.isOpen()) file_.close();
        replacement_.abandon();
    }

private:
    std::string target_;
    fileops::Replacement replacement_;
    QFile file_;
};

// The font objects CreateFont made and DeleteObject has not yet deleted.
std::set<const FontSpec*>& liveFonts() {
    static std::set<const FontSpec*> fonts;
    return fonts;
}
const FontSpec* deviceFontObject() {
    static const FontSpec device{0, FW_NORMAL, false, FIXED_PITCH | FF_MODERN, "", true};
    return &device;
}
HGDIOBJ handleOf(const FontSpec* f) { return reinterpret_cast<HGDIOBJ>(const_cast<FontSpec*>(f)); }
const FontSpec* fontOf(HGDIOBJ h) { return reinterpret_cast<const FontSpec*>(h); }

ExtraDriver& extraDriver() {
    static ExtraDriver d;
    return d;
}
CreateObserver& createObserver() {
    static CreateObserver o;
    return o;
}

QFont printerFont(int dpi) {
    QFont f(QStringLiteral("Courier"));
    f.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
    f.setFixedPitch(true);
    f.setPixelSize(tenPointPixels(dpi));
    f.setKerning(false);
    return f;
}

// The font a CreateFont asked for, on a device of `dpi` units per inch.
QFont fontFor(const FontSpec& spec, int dpi) {
    if (spec.deviceFont) return printerFont(dpi);
    QFont f(qFromAnsi(spec.face));
    switch (spec.pitchAndFamily & 0xF0) {
    case FF_SWISS: f.setStyleHint(QFont::SansSerif); break;
    case FF_ROMAN: f.setStyleHint(QFont::Serif); break;
    case FF_MODERN: f.setStyleHint(QFont::TypeWriter); break;
    default: break;
    }
    if ((spec.pitchAndFamily & 0x0F) == FIXED_PITCH) f.setFixedPitch(true);
    f.setWeight(static_cast<QFont::Weight>(std::clamp(spec.weight > 0 ? spec.weight : FW_NORMAL, 100, 900)));
    f.setItalic(spec.italic);
    // Unhinted, so that what is measured is what the page shows at any size.
    f.setHintingPreference(QFont::PreferNoHinting);
    if (spec.height < 0) {
        f.setPixelSize(std::max(1, -spec.height));
    } else if (spec.height > 0) {
        // The cell's height is asked for: scale the em to it.
        f.setPixelSize(spec.height);
        const qreal cell = QFontMetricsF(f).ascent() + QFontMetricsF(f).descent();
        if (cell > 0) f.setPixelSize(std::max(1, static_cast<int>(std::floor(spec.height * spec.height / cell))));
    } else {
        f.setPixelSize(tenPointPixels(dpi));
    }
    return f;
}

QPageSize defaultPageSize() {
    return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem
               ? QPageSize(QPageSize::Letter)
               : QPageSize(QPageSize::A4);
}

// The paper `name` on `queue` (none: the size alone).  A4 is known
// without asking CUPS: the labels' thumbnail needs no server.
std::optional<cupsqueue::Media> resolvePaper(const std::string& queue, const std::string& name) {
    if (queue.empty() && name == cupsqueue::A4_PAPER) return cupsqueue::Media{210, 297};
    return cupsqueue::paper(queue, name);
}

// The CUPS queue the profile names as the printer (UTF-8); empty when the
// printer is a PDF file or none.
std::string profileQueue() {
    char entry[256];
    const int n = GetProfileString("windows", "device", "", entry, sizeof entry);
    const std::string e(entry, std::size_t(std::max(n, 0)));
    const std::size_t c1 = e.find(',');
    if (c1 == std::string::npos || !equalNoCase(e.substr(c1 + 1, e.find(',', c1 + 1) - c1 - 1), "CUPS")) return {};
    return utf8FromAnsi(e.substr(0, c1));
}

QPageSize pageSizeOf(const cupsqueue::Media& m) {
    return QPageSize(QSizeF(m.width, m.length), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
}

// A paper's name as the user reads it: the size's usual name, or the media
// name where it stands for no size.
QString paperName(const std::string& name) {
    const std::optional<cupsqueue::Media> m = resolvePaper({}, name);
    return m ? pageSizeOf(*m).name() : QString::fromStdString(name);
}

QMarginsF marginsOf(const cupsqueue::Media& m) {
    constexpr qreal pointsPerMm = 72.0 / 25.4;
    return QMarginsF(m.left * pointsPerMm, m.top * pointsPerMm, m.right * pointsPerMm, m.bottom * pointsPerMm);
}

class QtPrinterDC : public DeviceContext {
public:
    enum class Kind { Cups, Pdf, Preview };
    QPointer<QWidget> preview_;  // the control a preview is drawn into
    bool window_ = false;        // a preview in a window of its own
    QPointer<QWidget> owner_;    // that window's owner

    // Without `sheet` the page is `size` (or the desktop's) with a rim;
    // with it, the sheet is the whole page and the device unit its own.
    // `printerMargins` (in points) are those a queue's paper cannot be
    // printed on; the rim is never narrower.
    QtPrinterDC(Kind kind, const QString& target, const QPageSize& size, const DEVMODE* sheet,
                const QMarginsF& printerMargins = {})
        : kind_(kind), target_(target) {
        QPageSize page = size.isValid() ? size : defaultPageSize();
        QPageLayout::Orientation orientation = QPageLayout::Portrait;
        qreal rim = RIM_POINTS;
        if (sheet) {
            if ((sheet->dmFields & DM_PAPERSIZE) && !(sheet->dmFields & DM_FORMNAME)) page = QPageSize(QPageSize::A4);
            if (sheet->dmFields & DM_FORMNAME) media_ = sheet->dmFormName;
            if ((sheet->dmFields & DM_ORIENTATION) && sheet->dmOrientation == DMORIENT_LANDSCAPE)
                orientation = QPageLayout::Landscape;
            if (sheet->dmFields & DM_PRINTQUALITY) dpi_ = sheet->dmPrintQuality;
            wholeSheet_ = (sheet->dmFields & DM_PAPERSIZE) != 0;
            if (wholeSheet_) rim = 0;
        }
        fonts_.push_back(printerFont(dpi_));
        QMarginsF margins(rim, rim, rim, rim);
        if (!wholeSheet_)
            margins = QMarginsF(std::max(rim, printerMargins.left()), std::max(rim, printerMargins.top()),
                                std::max(rim, printerMargins.right()), std::max(rim, printerMargins.bottom()));
        layout_ = QPageLayout(page, orientation, margins, QPageLayout::Point);
        paintRect_ = wholeSheet_ ? layout_.fullRectPixels(dpi_) : layout_.paintRectPixels(dpi_);
        fullRect_ = layout_.fullRectPixels(dpi_);
    }

    int escape(int code, int count, const char* data) override {
        switch (code) {
        case STARTDOC: {
            if (started_) return -1;
            docName_ = qFromAnsi(std::string_view(data ? data : "", data ? std::max(count, 0) : 0));
            if (kind_ == Kind::Pdf) {
                file_ = std::make_unique<PdfFile>(target_);
                if (!file_->open()) {
                    file_.reset();
                    return -1;
                }
            }
            if (!spool_.start()) {
                discard();
                return -1;
            }
            started_ = true;
            frameEnded_ = false;
            return 1;
        }
        case NEWFRAME:
            if (!started_) return -1;
            if (frameEnded_) spool_.newPage();  // a page with nothing on it
            frameEnded_ = true;
            return 1;
        case ENDDOC: {
            if (!started_) return -1;
            bool ok = handOver();
            discard();
            return ok ? 1 : -1;
        }
        case ABORTDOC:
            if (!started_) return -1;
            discard();
            return 1;
        default:
            return 0;
        }
    }

    void textMetrics(TEXTMETRIC& tm) override {
        const QFont& font = fonts_[current_];
        const QFontMetrics m(font);
        const int em = font.pixelSize();
        tm.tmHeight = static_cast<std::int16_t>(m.height());
        tm.tmAscent = static_cast<std::int16_t>(m.ascent());
        tm.tmDescent = static_cast<std::int16_t>(m.descent());
        tm.tmInternalLeading = static_cast<std::int16_t>(std::max(0, m.height() - em));
        tm.tmExternalLeading = static_cast<std::int16_t>(std::max(0, m.leading()));
        tm.tmAveCharWidth = static_cast<std::int16_t>(m.averageCharWidth());
        tm.tmMaxCharWidth = static_cast<std::int16_t>(m.maxWidth());
    }

    int deviceCaps(int index) override {
        switch (index) {
        case HORZRES: return paintRect_.width();
        case VERTRES: return paintRect_.height();
        case HORZSIZE: return static_cast<int>(std::lround(paintRect_.width() * 25.4 / dpi_));
        case VERTSIZE: return static_cast<int>(std::lround(paintRect_.height() * 25.4 / dpi_));
        case LOGPIXELSX:
        case LOGPIXELSY: return dpi_;
        case PHYSICALWIDTH: return fullRect_.width();
        case PHYSICALHEIGHT: return fullRect_.height();
        case PHYSICALOFFSETX: return paintRect_.left() - fullRect_.left();
        case PHYSICALOFFSETY: return paintRect_.top() - fullRect_.top();
        default: return 0;
        }
    }

    bool textOut(int x, int y, const char* text, int count) override {
        if (!started_ || !text || count < 0) return false;
        if (frameEnded_) {
            spool_.newPage();
            frameEnded_ = false;
        }
        return spool_.add(x, y, current_, text, count);
    }

    bool selectFont(const FontSpec& spec) override {
        // A font asked for before is found by what was asked: a job selects
        // its few fonts again for every line it measures or draws.
        for (const SpecSeen& seen : specs_) {
            if (sameSpec(seen.spec, spec)) {
                current_ = seen.font;
                return true;
            }
        }
        QFont font = fontFor(spec, dpi_);
        // Fonts drawn with are kept for the pages; one entry per font.
        std::size_t index = fonts_.size();
        for (std::size_t i = 0; i < fonts_.size(); ++i)
            if (fonts_[i] == font) index = i;
        if (index == fonts_.size()) {
            fonts_.push_back(font);
            widths_.emplace_back();
        }
        specs_.push_back({spec, index});
        current_ = index;
        return true;
    }

    bool textExtent(const char* text, int count, SIZE& size) override {
        if (!text || count < 0) return false;
        // A text is shaped once per font: labels and lists measure the same
        // towns, salutations and names again and again.
        Widths& widths = widths_[current_];
        const QByteArray key = QByteArray::fromRawData(text, count);
        auto known = widths.find(key);
        if (known == widths.end()) {
            if (widths.size() >= MEASURED_TEXTS) widths.clear();
            const QFontMetricsF m(fonts_[current_]);
            known = widths.insert(QByteArray(text, count),
                                  static_cast<LONG>(std::ceil(m.horizontalAdvance(qFromAnsi(std::string_view(text, count))))));
        }
        size.cx = known.value();
        size.cy = static_cast<LONG>(std::ceil(heightOf(current_)));
        return true;
    }

private:
    // The pages of the job so far: the texts with their places and fonts,
    // in a temporary file.  A page is held in memory only while it is being
    // drawn.
    class Spool {
    public:
        bool start() {
            file_ = std::make_unique<QTemporaryFile>();
            page_.clear();
            anything_ = failed_ = false;
            return file_->open();
        }
        void newPage() {
            flush();
            page_.append('P');
        }
        bool add(int x, int y, std::size_t font, const char* text, int count) {
            const std::int32_t head[4] = {x, y, static_cast<std::int32_t>(font), count};
            page_.append('T');
            page_.append(reinterpret_cast<const char*>(head), sizeof head);
            page_.append(text, count);
            anything_ = true;
            if (page_.size() >= FLUSH_SIZE) flush();
            return !failed_;
        }
        // Whether there is anything to print, and all of it could be kept.
        bool anything() const { return anything_; }
        bool complete() {
            flush();
            return !failed_ && file_->flush();
        }
        // Calls `newPage()` between pages and `text(x, y, font, text)` for
        // every text, in the order they were drawn.
        template <typename NewPage, typename Text>
        bool replay(NewPage&& newPage, Text&& text) {
            if (!file_->seek(0)) return false;
            QByteArray buffer;
            qsizetype at = 0;
            auto need = [&](qsizetype n) {
                if (buffer.size() - at >= n) return true;
                buffer = buffer.mid(at) + file_->read(std::max<qint64>(READ_SIZE, n));
                at = 0;
                return buffer.size() >= n;
            };
            while (need(1)) {
                const char tag = buffer[at++];
                if (tag == 'P') {
                    newPage();
                    continue;
                }
                std::int32_t head[4];
                if (tag != 'T' || !need(sizeof head)) return false;
                std::memcpy(head, buffer.constData() + at, sizeof head);
                at += sizeof head;
                if (head[3] < 0 || !need(head[3])) return false;
                text(head[0], head[1], static_cast<std::size_t>(head[2]),
                     qFromAnsi(std::string_view(buffer.constData() + at, static_cast<std::size_t>(head[3]))));
                at += head[3];
            }
            return true;
        }
        void stop() {
            file_.reset();  // and removed
            page_.clear();
            page_.squeeze();
        }

    private:
        static constexpr qsizetype FLUSH_SIZE = 16 * 1024;
        static constexpr qint64 READ_SIZE = 256 * 1024;
        void flush() {
            if (page_.isEmpty()) return;
            if (!file_ || file_->write(page_) != page_.size()) failed_ = true;
            page_.clear();
        }
        std::unique_ptr<QTemporaryFile> file_;
        QByteArray page_;
        bool anything_ = false;
        bool failed_ = false;
    };

    bool drawPages(QPainter& p, QPagedPaintDevice& device) {
        p.setPen(Qt::black);
        std::vector<qreal> ascents;
        for (const QFont& f : fonts_) ascents.push_back(QFontMetricsF(f).ascent());
        const int ascent0 = QFontMetrics(fonts_[0]).ascent();  // the device's own, in whole units
        // TextOut's point is the top left corner of the text; a painter's
        // is on the base line.
        std::size_t font = fonts_.size();
        bool ok = true;
        const bool read = spool_.replay([&] { device.newPage(); },
                                        [&](int x, int y, std::size_t f, const QString& text) {
                                            if (f >= fonts_.size()) {
                                                ok = false;
                                                return;
                                            }
                                            if (f != font) p.setFont(fonts_[font = f]);
                                            if (f == 0)
                                                p.drawText(QPoint(x, y + ascent0), text);
                                            else
                                                p.drawText(QPointF(x, y + ascents[f]), text);
                                        });
        return read && ok;
    }

    // The first page, scaled to fit, as the picture of the control the
    // preview was made for: white paper with a thin edge, and its texts.
    bool showPreview() {
        auto* label = qobject_cast<QLabel*>(preview_.data());
        if (!label) return false;
        const QSize room = label->contentsRect().size();
        if (room.isEmpty()) return false;
        const qreal scale = std::min(qreal(room.width() - 2) / fullRect_.width(), qreal(room.height() - 2) / fullRect_.height());
        const QSize paper(int(fullRect_.width() * scale), int(fullRect_.height() * scale));
        QImage image(paper + QSize(1, 1), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setPen(Qt::darkGray);
        p.drawRect(0, 0, paper.width(), paper.height());
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(scale, scale);
        p.translate(-fullRect_.topLeft());
        p.setPen(Qt::black);
        std::vector<qreal> ascents;
        for (const QFont& f : fonts_) ascents.push_back(QFontMetricsF(f).ascent());
        bool first = true;
        std::size_t font = fonts_.size();
        spool_.replay([&] { first = false; },
                      [&](int x, int y, std::size_t f, const QString& text) {
                          if (!first || f >= fonts_.size()) return;
                          if (f != font) p.setFont(fonts_[font = f]);
                          p.drawText(QPointF(x, y + ascents[f]), text);
                      });
        p.end();
        label->setPixmap(QPixmap::fromImage(image));
        label->setAlignment(Qt::AlignCenter);
        return true;
    }

    // Every page at a size to read, in a window of its own: zoom, fit,
    // the pages one by one; modal over its owner.
    bool showPreviewWindow() {
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageLayout(layout_);
        QDialog dialog(owner_ ? owner_->window() : QApplication::activeWindow());
        dialog.setObjectName(QStringLiteral("Vorschau"));
        dialog.setWindowTitle(QStringLiteral("Vorschau – ") + docName_);
        auto* column = new QVBoxLayout(&dialog);
        auto* view = new QPrintPreviewWidget(&printer, &dialog);
        bool drawn = true;
        QObject::connect(view, &QPrintPreviewWidget::paintRequested, view, [&](QPrinter* target) {
            QPainter p(target);
            // The spool is in the device's own units.
            const qreal scale = qreal(target->resolution()) / dpi_;
            p.scale(scale, scale);
            drawn = drawPages(p, *target) && drawn;
        });
        auto* row = new QHBoxLayout;
        auto button = [&](const QString& text, auto&& action) {
            auto* b = new QPushButton(text, &dialog);
            b->setAutoDefault(false);
            QObject::connect(b, &QPushButton::clicked, view, action);
            row->addWidget(b);
        };
        button(QStringLiteral("&Kleiner"), [view] { view->zoomOut(); });
        button(QStringLiteral("&Größer"), [view] { view->zoomIn(); });
        button(QStringLiteral("&Ganze Seite"), [view] { view->fitInView(); });
        button(QStringLiteral("&Breite"), [view] { view->fitToWidth(); });
        button(QStringLiteral("&Vorige Seite"), [view] { view->setCurrentPage(view->currentPage() - 1); });
        button(QStringLiteral("&Nächste Seite"), [view] { view->setCurrentPage(view->currentPage() + 1); });
        auto* paperLabel = new QLabel(QStringLiteral("&Papier:"), &dialog);
        auto* paper = new QComboBox(&dialog);
        paper->setObjectName(QStringLiteral("Papier"));
        paperLabel->setBuddy(paper);
        const std::vector<std::string> names = paperChoices();
        for (const std::string& name : names) paper->addItem(paperLabelOf(name), QString::fromStdString(name));
        paper->setCurrentIndex(std::max(0, paper->findData(QString::fromStdString(media_))));
        // Another paper is kept for the jobs to come and ends the window:
        // the job is laid out again on it.
        QObject::connect(paper, &QComboBox::currentIndexChanged, &dialog, [paper, &dialog](int) {
            WriteProfileString("windows", "paper", paper->currentData().toString().toStdString().c_str());
            dialog.accept();
        });
        row->addWidget(paperLabel);
        row->addWidget(paper);
        auto* where = new QLabel(&dialog);
        row->addWidget(where, 1);
        auto* close = new QPushButton(QStringLiteral("Schlie&ßen"), &dialog);
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
        row->addWidget(close);
        column->addLayout(row);
        column->addWidget(view, 1);
        auto showWhere = [view, where] {
            where->setText(QStringLiteral("Seite %1 von %2").arg(view->currentPage()).arg(view->pageCount()));
        };
        QObject::connect(view, &QPrintPreviewWidget::previewChanged, where, showWhere);
        view->setViewMode(QPrintPreviewWidget::SinglePageView);
        view->updatePreview();
        view->fitInView();
        showWhere();
        if (LayerState& s = layerState(); s.standIn) {
            const QSizeF mm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
            std::vector<std::string> offered;
            for (int i = 0; i < paper->count(); ++i) offered.push_back(paper->itemText(i).toStdString());
            std::string choose;
            if (s.standIn->previewShown(view->pageCount(), mm.width(), mm.height(), offered, choose)) {
                if (const int i = paper->findText(QString::fromStdString(choose)); i >= 0) paper->setCurrentIndex(i);
                return drawn;
            }
        }
        dialog.resize(760, 900);
        ++layerState().modalDepth;
        dialog.exec();
        --layerState().modalDepth;
        return drawn;
    }

    // The papers the preview offers: those of the profile's printer, and
    // the one the job is drawn on.
    std::vector<std::string> paperChoices() const {
        std::vector<std::string> names = PrinterPapers(profileQueue());
        if (!media_.empty() && std::find(names.begin(), names.end(), media_) == names.end()) names.push_back(media_);
        return names;
    }

    static QString paperLabelOf(const std::string& name) { return paperName(name); }

    // The pages as a PDF document into `device`.
    bool writePdf(QIODevice* device) {
        QPdfWriter writer(device);
        writer.setResolution(dpi_);
        writer.setPageLayout(layout_);
        writer.setTitle(docName_);
        writer.setCreator(QStringLiteral("Kartolin"));
        QPainter p;
        if (!p.begin(&writer)) return false;
        const bool drawn = drawPages(p, writer);
        return p.end() && drawn;
    }

    bool handOver() {
        if (!spool_.complete()) return false;  // the job could not be kept whole
        if (!spool_.anything()) return true;  // nothing drawn: no sheet comes out
        if (kind_ == Kind::Pdf) return writePdf(file_->device()) && file_->commit();
        if (kind_ == Kind::Preview) return window_ ? showPreviewWindow() : showPreview();
        QTemporaryFile pdf;
        if (!pdf.open() || !writePdf(&pdf) || !pdf.flush()) return false;
        return cupsqueue::submit(target_.toStdString(), QFile::encodeName(pdf.fileName()).toStdString(),
                                 docName_.toStdString(), wholeSheet_, media_);
    }

    void discard() {
        started_ = false;
        frameEnded_ = false;
        spool_.stop();
        if (file_) file_->cancel();
        file_.reset();  // an unfinished file is removed, the old one stays
    }

    Kind kind_;
    QString target_;
    std::string media_;  // the paper asked for by name, if any
    int dpi_ = DEFAULT_DPI;
    bool wholeSheet_ = false;
    // Every font drawn with; the device's own is the first.
    std::vector<QFont> fonts_;
    // The fonts asked for, with their entry in `fonts_`.
    struct SpecSeen {
        FontSpec spec;
        std::size_t font;
    };
    std::vector<SpecSeen> specs_;
    static bool sameSpec(const FontSpec& a, const FontSpec& b) {
        return a.height == b.height && a.weight == b.weight && a.italic == b.italic &&
               a.pitchAndFamily == b.pitchAndFamily && a.deviceFont == b.deviceFont && a.face == b.face;
    }
    // Each font's measured texts (Windows-1252) and their widths; at most
    // this many are kept.
    using Widths = QHash<QByteArray, LONG>;
    static constexpr qsizetype MEASURED_TEXTS = 65536;
    std::vector<Widths> widths_ = std::vector<Widths>(1);
    std::vector<qreal> heights_;
    qreal heightOf(std::size_t font) {
        while (heights_.size() <= font) heights_.push_back(QFontMetricsF(fonts_[heights_.size()]).height());
        return heights_[font];
    }
    std::size_t current_ = 0;
    QPageLayout layout_;
    QRect paintRect_;
    QRect fullRect_;
    std::unique_ptr<PdfFile> file_;
    QString docName_;
    bool started_ = false;
    bool frameEnded_ = false;
    Spool spool_;
};

bool endsInPdf(const QString& path) { return path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive); }

// The file a PDF port writes.  A port that is a symbolic link is followed to
// the file it finally points to; that file must be named like a PDF file and,
// where it exists, be one (a plain file beginning "%PDF-", or empty), so that
// a link to anything else is refused and what it points to stays as it is.
// The link itself stays and points to the new PDF.  Empty when refused.
QString pdfTarget(const QString& port) {
    if (!endsInPdf(port)) return {};
    QString path = port;
    for (int depth = 0; QFileInfo(path).isSymLink(); ++depth) {
        if (depth == 40) return {};  // a loop of links
        path = QFileInfo(path).symLinkTarget();
    }
    // Only a plain file is replaced: a pipe, a device or a folder under a
    // PDF name is no place for the pages.
    if (path == port) return QFileInfo::exists(port) && !QFileInfo(port).isFile() ? QString() : port;
    if (!endsInPdf(path)) return {};
    QFileInfo target(path);
    if (!target.exists()) return path;
    if (!target.isFile()) return {};
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = existing.read(5);
    if (!head.isEmpty() && head != "%PDF-") return {};
    return path;
}

// Init data the layer knows: A4 paper, either orientation, and a device
// unit the coordinates keep within bounds with.
bool acceptable(const DEVMODE* sheet) {
    if (!sheet) return true;
    if (sheet->dmSize < sizeof(DEVMODE)) return false;
    if ((sheet->dmFields & DM_PAPERSIZE) && sheet->dmPaperSize != DMPAPER_A4) return false;
    if ((sheet->dmFields & DM_FORMNAME) &&
        (sheet->dmFormName[0] == '\0' || !std::memchr(sheet->dmFormName, '\0', sizeof sheet->dmFormName)))
        return false;
    if ((sheet->dmFields & DM_ORIENTATION) && sheet->dmOrientation != DMORIENT_PORTRAIT &&
        sheet->dmOrientation != DMORIENT_LANDSCAPE)
        return false;
    if ((sheet->dmFields & DM_PRINTQUALITY) &&
        (sheet->dmPrintQuality < MIN_DPI || sheet->dmPrintQuality > MAX_DPI))
        return false;
    return true;
}

// The size of the paper the init data names, where it names one; A4 for
// a name that stands for no size.
QPageSize formSize(const DEVMODE* sheet) {
    if (!sheet || !(sheet->dmFields & DM_FORMNAME)) return QPageSize();
    const std::optional<cupsqueue::Media> m = resolvePaper({}, sheet->dmFormName);
    return m ? pageSizeOf(*m) : QPageSize(QPageSize::A4);
}

DeviceContext* makeContext(const std::string& driver, const std::string& device,
                           const std::string& port, const DEVMODE* sheet) {
    if (extraDriver()) {
        if (DeviceContext* c = extraDriver()(driver, device, port)) return c;
    }
    if (!acceptable(sheet)) return nullptr;
    if (equalNoCase(driver, "CUPS")) {
        ensureQtApplication();
        // A queue the server does not know, or no server: no printer.
        const QString queue = qFromAnsi(device);
        std::optional<cupsqueue::Media> media;
        if (queue.isEmpty() || !cupsqueue::exists(queue.toStdString(), &media)) return nullptr;
        if (sheet && (sheet->dmFields & DM_FORMNAME)) {
            if (std::optional<cupsqueue::Media> asked = resolvePaper(queue.toStdString(), sheet->dmFormName))
                media = asked;
        }
        QPageSize size;
        QMarginsF margins;
        if (media) {
            size = pageSizeOf(*media);
            margins = marginsOf(*media);
        }
        return new QtPrinterDC(QtPrinterDC::Kind::Cups, queue, size, sheet, margins);
    }
    if (equalNoCase(driver, "PDF")) {
        ensureQtApplication();
        // The port names the file, and only a PDF file: a port that names
        // anything else (a cut or mistyped entry) must not overwrite it.
        // File names are the file system's (UTF-8).
        QString target = pdfTarget(QString::fromStdString(utf8FromAnsi(port)));
        if (target.isEmpty()) return nullptr;
        return new QtPrinterDC(QtPrinterDC::Kind::Pdf, target, formSize(sheet), sheet);
    }
    return nullptr;
}

}  // namespace

HDC CreatePreviewDC(HWND window, const void* initData, HWND owner) {
    auto* label = qobject_cast<QLabel*>(widgetOf(window));
    const auto* sheet = static_cast<const DEVMODE*>(initData);
    if (!acceptable(sheet)) return nullptr;
    if (!window) {
        auto* c = new QtPrinterDC(QtPrinterDC::Kind::Preview, QString(), formSize(sheet), sheet);
        c->window_ = true;
        c->owner_ = widgetOf(owner);
        c->selectedFont = handleOf(deviceFontObject());
        return dcHandle(c);
    }
    if (!label) return nullptr;
    auto* c = new QtPrinterDC(QtPrinterDC::Kind::Preview, QString(), formSize(sheet), sheet);
    c->preview_ = label;
    // Until a document ends, nothing is shown: a selection without an
    // address leaves the control empty.
    label->setPixmap(QPixmap());
    c->selectedFont = handleOf(deviceFontObject());
    return dcHandle(c);
}

std::string PrinterPaper() {
    char name[sizeof DEVMODE{}.dmFormName + 1];
    const int n = GetProfileString("windows", "paper", "", name, sizeof name);
    // A name too long for the init data, or one that stands for no size
    // (a profile edited by hand), names no paper.
    if (n <= 0 || n >= int(sizeof DEVMODE{}.dmFormName)) return cupsqueue::A4_PAPER;
    std::string paper(name, std::size_t(n));
    return resolvePaper({}, paper) ? paper : cupsqueue::A4_PAPER;
}

bool PrinterLandscape() {
    char value[16];
    GetProfileString("windows", "orientation", "", value, sizeof value);
    return equalNoCase(value, "landscape");
}

DEVMODE PrinterPaperMode() {
    DEVMODE mode;
    mode.dmFields = DM_FORMNAME | DM_ORIENTATION;
    const std::string name = PrinterPaper();
    std::memcpy(mode.dmFormName, name.c_str(), name.size() + 1);
    mode.dmOrientation = PrinterLandscape() ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    return mode;
}

BOOL SetPrinterPaper(const std::string& paper, bool landscape) {
    return WriteProfileString("windows", "paper", paper.c_str()) &&
           WriteProfileString("windows", "orientation", landscape ? "landscape" : "portrait");
}

std::vector<std::string> PrinterPapers(const std::string& queue) {
    std::vector<std::string> names{cupsqueue::A4_PAPER};
    const auto add = [&names](const std::string& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    const std::vector<cupsqueue::Paper> offered = queue.empty() ? std::vector<cupsqueue::Paper>{} : cupsqueue::papers(queue);
    for (const cupsqueue::Paper& p : offered) add(p.name);
    if (offered.empty())
        for (const char* usual : {"iso_a5_148x210mm", "iso_a3_297x420mm", "na_letter_8.5x11in", "na_legal_8.5x14in"})
            add(usual);
    return names;
}

std::string PaperShown(const std::string& name) { return ansiFromQ(paperName(name)); }

void setExtraDriver(ExtraDriver driver) { extraDriver() = std::move(driver); }
void setCreateObserver(CreateObserver observer) { createObserver() = std::move(observer); }

HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR port, const void* initData) {
    std::string drv = driver ? driver : "", dev = device ? device : "", prt = port ? port : "";
    DeviceContext* c = makeContext(drv, dev, prt, static_cast<const DEVMODE*>(initData));
    if (createObserver()) createObserver()(drv, dev, prt, c != nullptr);
    if (c) c->selectedFont = handleOf(deviceFontObject());
    return dcHandle(c);
}

BOOL DeleteDC(HDC dc) {
    if (!dc) return FALSE;
    delete contextOf(dc);
    return TRUE;
}

int Escape(HDC dc, int escape, int count, LPCSTR inData, void*) {
    if (!dc) return -1;
    return contextOf(dc)->escape(escape, count, inData);
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
    if (!metrics) return FALSE;
    *metrics = TEXTMETRIC{};
    if (!dc) return FALSE;
    contextOf(dc)->textMetrics(*metrics);
    return TRUE;
}

int GetDeviceCaps(HDC dc, int index) { return dc ? contextOf(dc)->deviceCaps(index) : 0; }

BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count) {
    return dc && contextOf(dc)->textOut(x, y, text, count) ? TRUE : FALSE;
}

BOOL GetTextExtentPoint(HDC dc, LPCSTR text, int count, SIZE* size) {
    if (!size) return FALSE;
    *size = SIZE{0, 0};
    return dc && contextOf(dc)->textExtent(text, count, *size) ? TRUE : FALSE;
}

HFONT CreateFont(int height, int, int, int, int weight, BYTE italic, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE,
                 BYTE pitchAndFamily, LPCSTR face) {
    auto* spec = new FontSpec{height, weight, italic != 0, pitchAndFamily, face ? face : "", false};
    liveFonts().insert(spec);
    return handleOf(spec);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (!dc || !object) return nullptr;
    const FontSpec* spec = fontOf(object);
    if (spec != deviceFontObject() && !liveFonts().count(spec)) return nullptr;
    DeviceContext* c = contextOf(dc);
    if (!c->selectFont(*spec)) return nullptr;
    HGDIOBJ previous = c->selectedFont;
    c->selectedFont = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    const FontSpec* spec = fontOf(object);
    if (!object || !liveFonts().erase(spec)) return FALSE;
    delete spec;
    return TRUE;
}
