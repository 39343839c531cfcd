// SPDX-License-Identifier: GPL-3.0-or-later
// A child program on QProcess.
#include "platform/child_process.h"

#include <QProcess>

#include <algorithm>

#include "platform/layer.h"

struct ChildProcess::Impl {
    QProcess process;
    QByteArray pending;  // output after the last whole line
    bool finished = true;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {
    ensureQtApplication();
    QProcess& p = impl_->process;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&p, &QProcess::readyRead, [this] {
        impl_->pending += impl_->process.readAll();
        for (qsizetype nl; (nl = impl_->pending.indexOf('\n')) >= 0;) {
            QByteArray line = impl_->pending.left(nl);
            impl_->pending.remove(0, nl + 1);
            if (line.endsWith('\r')) line.chop(1);
            if (onLine) onLine(line.toStdString());
        }
    });
    QObject::connect(&p, &QProcess::finished, [this](int code, QProcess::ExitStatus how) {
        impl_->pending += impl_->process.readAll();
        if (!impl_->pending.isEmpty() && onLine) onLine(impl_->pending.toStdString());
        impl_->pending.clear();
        impl_->finished = true;
        if (onFinished) onFinished(how == QProcess::NormalExit ? code : -1);
    });
}

ChildProcess::~ChildProcess() {
    if (running()) {
        impl_->process.kill();
        impl_->process.waitForFinished(5000);
    }
    // No callbacks into an owner that is going away.
    QObject::disconnect(&impl_->process, nullptr, nullptr, nullptr);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    if (running()) return false;
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    impl_->pending.clear();
    impl_->process.start(QString::fromStdString(program), list);
    if (!impl_->process.waitForStarted(10000)) return false;
    impl_->finished = false;
    if (!input.empty()) {
        QByteArray bytes(input.data(), qsizetype(input.size()));
        impl_->process.write(bytes);
        std::fill(bytes.begin(), bytes.end(), '\0');
    }
    impl_->process.closeWriteChannel();
    return true;
}

bool ChildProcess::running() const { return !impl_->finished; }

bool ChildProcess::waitForEnd(int ms) {
    if (running()) impl_->process.waitForFinished(ms);
    return !running();
}

void ChildProcess::kill() {
    if (running()) impl_->process.kill();
}
