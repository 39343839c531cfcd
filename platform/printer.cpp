// Printer device contexts: CUPS queues through Qt's printing, and PDF files.
//
// A job is kept as a list of pages until ENDDOC hands it over, so that
// ABORTDOC leaves nothing printed and a page ended last of all does not come
// out as an empty sheet.  Device units are 300 dots per inch; the font is a
// fixed-pitch 10-point one, like the printers' own fonts of old.
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <memory>
#include <string>
#include <vector>

#include "platform/ansi.h"
#include "platform/layer.h"
#include "platform/printer_dc.h"

namespace {

constexpr int DPI = 300;
// The unprintable rim around the page: 40 dots (about 3.4 mm) on each side.
constexpr qreal RIM_POINTS = 40.0 * 72.0 / DPI;
// 10 points at 300 dots per inch.
constexpr int FONT_PIXELS = 42;

ExtraDriver& extraDriver() {
    static ExtraDriver d;
    return d;
}
CreateObserver& createObserver() {
    static CreateObserver o;
    return o;
}

bool sameName(const std::string& a, const char* b) {
    return QString::fromLatin1(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QFont printerFont() {
    QFont f(QStringLiteral("Courier"));
    f.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
    f.setFixedPitch(true);
    f.setPixelSize(FONT_PIXELS);
    f.setKerning(false);
    return f;
}

QPageSize defaultPageSize() {
    return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem
               ? QPageSize(QPageSize::Letter)
               : QPageSize(QPageSize::A4);
}

class QtPrinterDC : public DeviceContext {
public:
    enum class Kind { Cups, Pdf };

    QtPrinterDC(Kind kind, const QString& target, const QPageSize& size)
        : kind_(kind), target_(target), font_(printerFont()), metrics_(font_) {
        layout_ = QPageLayout(size.isValid() ? size : defaultPageSize(), QPageLayout::Portrait,
                              QMarginsF(RIM_POINTS, RIM_POINTS, RIM_POINTS, RIM_POINTS),
                              QPageLayout::Point);
        if (kind_ == Kind::Cups) {
            printer_ = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(target_),
                                                  QPrinter::HighResolution);
            printer_->setResolution(DPI);
            printer_->setFullPage(false);
            printer_->setPageLayout(layout_);
            layout_ = printer_->pageLayout();  // the queue may ask for wider margins
        }
        paintRect_ = layout_.paintRectPixels(DPI);
    }

    int escape(int code, int count, const char* data) override {
        switch (code) {
        case STARTDOC: {
            if (started_) return -1;
            docName_ = qFromAnsi(std::string_view(data ? data : "", data ? std::max(count, 0) : 0));
            if (kind_ == Kind::Pdf) {
                file_ = std::make_unique<QSaveFile>(target_);
                if (!file_->open(QIODevice::WriteOnly)) {
                    file_.reset();
                    return -1;
                }
            }
            started_ = true;
            pages_.assign(1, {});
            frameEnded_ = false;
            return 1;
        }
        case NEWFRAME:
            if (!started_) return -1;
            if (frameEnded_) pages_.emplace_back();  // a page with nothing on it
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
        tm.tmHeight = static_cast<std::int16_t>(metrics_.height());
        tm.tmAscent = static_cast<std::int16_t>(metrics_.ascent());
        tm.tmDescent = static_cast<std::int16_t>(metrics_.descent());
        tm.tmInternalLeading = static_cast<std::int16_t>(std::max(0, metrics_.height() - FONT_PIXELS));
        tm.tmExternalLeading = static_cast<std::int16_t>(std::max(0, metrics_.leading()));
        tm.tmAveCharWidth = static_cast<std::int16_t>(metrics_.averageCharWidth());
        tm.tmMaxCharWidth = static_cast<std::int16_t>(metrics_.maxWidth());
    }

    int deviceCaps(int index) override {
        if (index == HORZRES) return paintRect_.width();
        if (index == VERTRES) return paintRect_.height();
        return 0;
    }

    bool textOut(int x, int y, const char* text, int count) override {
        if (!started_ || !text || count < 0) return false;
        if (frameEnded_) {
            pages_.emplace_back();
            frameEnded_ = false;
        }
        pages_.back().push_back({x, y, qFromAnsi(std::string_view(text, count))});
        return true;
    }

private:
    struct Item {
        int x, y;
        QString text;
    };
    using Page = std::vector<Item>;

    void drawPages(QPainter& p, QPagedPaintDevice& device) {
        p.setFont(font_);
        p.setPen(Qt::black);
        const int ascent = metrics_.ascent();
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            if (i > 0) device.newPage();
            for (const Item& item : pages_[i]) p.drawText(QPoint(item.x, item.y + ascent), item.text);
        }
    }

    bool handOver() {
        bool anything = false;
        for (const Page& page : pages_) anything = anything || !page.empty();
        if (!anything) return true;  // nothing drawn: no sheet comes out
        if (kind_ == Kind::Pdf) {
            QPdfWriter writer(file_.get());
            writer.setResolution(DPI);
            writer.setPageLayout(layout_);
            writer.setTitle(docName_);
            writer.setCreator(QStringLiteral("Kartolin"));
            QPainter p;
            if (!p.begin(&writer)) return false;
            drawPages(p, writer);
            if (!p.end()) return false;
            return file_->commit();
        }
        printer_->setDocName(docName_);
        QPainter p;
        if (!p.begin(printer_.get())) return false;
        drawPages(p, *printer_);
        return p.end();
    }

    void discard() {
        started_ = false;
        frameEnded_ = false;
        pages_.clear();
        if (file_) file_->cancelWriting();
        file_.reset();  // an unfinished file is removed, the old one stays
    }

    Kind kind_;
    QString target_;
    QFont font_;
    QFontMetrics metrics_;
    QPageLayout layout_;
    QRect paintRect_;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QSaveFile> file_;
    QString docName_;
    bool started_ = false;
    bool frameEnded_ = false;
    std::vector<Page> pages_;
};

DeviceContext* makeContext(const std::string& driver, const std::string& device,
                           const std::string& port) {
    if (extraDriver()) {
        if (DeviceContext* c = extraDriver()(driver, device, port)) return c;
    }
    if (sameName(driver, "CUPS")) {
        ensureQtApplication();
        QString queue = qFromAnsi(device);
        if (queue.isEmpty()) return nullptr;
        QPrinterInfo info = QPrinterInfo::printerInfo(queue);
        if (info.isNull()) return nullptr;
        return new QtPrinterDC(QtPrinterDC::Kind::Cups, queue, info.defaultPageSize());
    }
    if (sameName(driver, "PDF")) {
        ensureQtApplication();
        // The port names the file, and only a PDF file: a port that names
        // anything else (a cut or mistyped entry) must not overwrite it.
        if (port.size() < 5 || !sameName(port.substr(port.size() - 4), ".pdf")) return nullptr;
        // The port names the file; file names are the file system's (UTF-8).
        return new QtPrinterDC(QtPrinterDC::Kind::Pdf, QString::fromStdString(utf8FromAnsi(port)),
                               QPageSize());
    }
    return nullptr;
}

}  // namespace

void setExtraDriver(ExtraDriver driver) { extraDriver() = std::move(driver); }
void setCreateObserver(CreateObserver observer) { createObserver() = std::move(observer); }

HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR port, const void*) {
    std::string drv = driver ? driver : "", dev = device ? device : "", prt = port ? port : "";
    DeviceContext* c = makeContext(drv, dev, prt);
    if (createObserver()) createObserver()(drv, dev, prt, c != nullptr);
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
