// Gives each test its own settings store: XDG_CONFIG_HOME points at a fresh
// temporary folder for the test's life and is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <string_view>

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // qgetenv gives an empty array for an unset variable and for an empty one, so this flag
        // tells TearDown whether to set or to unset.
        hadXdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        savedXdg_ = qgetenv("XDG_CONFIG_HOME");
        pointStoreAt(dir_.path());
    }
    void TearDown() override {
        if (hadXdg_)
            qputenv("XDG_CONFIG_HOME", savedXdg_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    static void pointStoreAt(const QString& folder) { qputenv("XDG_CONFIG_HOME", folder.toLocal8Bit()); }
    // Stays in dir_ even after pointStoreAt has chosen another folder.
    QString storeFile() const { return dir_.path() + "/quorvin/HKEY_CURRENT_USER.reg"; }

    std::string fileText() const {
        QFile file(storeFile());
        // A marker instead of an empty string, so that a missing file differs from an empty one.
        if (!file.open(QIODevice::ReadOnly)) return "<no file>";
        return file.readAll().toStdString();
    }
    // Creates the folder if needed and truncates an existing file in place, so its inode stays the
    // same.
    void putFileText(std::string_view text) const {
        QDir().mkpath(dir_.path() + "/quorvin");
        QFile file(storeFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
                  static_cast<qint64>(text.size()));
    }

    QTemporaryDir dir_;

private:
    bool hadXdg_ = false;
    QByteArray savedXdg_;
};
