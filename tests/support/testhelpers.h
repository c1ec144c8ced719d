#pragma once

// Helpers shared by the kiosk's tests: temporary settings, the whole kiosk wired to test
// boundaries, widgets found by object name, the navigator's layers in words.

#include "app/kiosk.h"
#include "app/navigator.h"
#include "common/diagnostic.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <memory>

// A settings location of its own for one test: an empty folder that disappears afterwards.
class TempSettings {
public:
    TempSettings();
    QString path() const { return m_dir.filePath(QStringLiteral("checador.ini")); }

private:
    QTemporaryDir m_dir;
};

// The kiosk as it runs, but with its settings in a temporary place, its service at a given
// address and a short request time limit. The credential store is the real one.
class KioskHarness {
public:
    explicit KioskHarness(const QUrl& serviceUrl = QUrl(QStringLiteral("http://127.0.0.1:9")),
                          std::chrono::milliseconds timeLimit = std::chrono::seconds(5),
                          const QString& settingsPath = {});

    Kiosk& kiosk() { return *m_kiosk; }
    Navigator& navigator();
    QString settingsPath() const { return m_settingsPath; }

    // Builds "/home" and shows the window, as a real start does.
    void start() { m_kiosk->start(); }

private:
    TempSettings m_temp;
    QString m_settingsPath;
    std::unique_ptr<Kiosk> m_kiosk;
};

// The routes of the layers from bottom to top; a layer opened as an object shows its kind
// ("page", "dialog page", "dialog").
QStringList layerNames(const Navigator& navigator);

// The visible widget of type T named `name` below root (nullptr when there is none).
template <class T = QWidget> T* findVisible(const QWidget* root, const QString& name)
{
    const auto all = root->findChildren<T*>(name);
    for (T* widget : all) {
        if (widget->isVisibleTo(root->window()))
            return widget;
    }
    return nullptr;
}

// Collects diagnostic lines for as long as it lives.
class DiagnosticLines {
public:
    DiagnosticLines()
        : m_capture([this](const QString& line) { m_lines << line; })
    {
    }
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
    DiagnosticCapture m_capture;
};
