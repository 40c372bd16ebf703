// The shared globals of the program and the version gate on the Settings table.
#include "common/FIX122.h"

#include <QLocale>

#include "common/MessageBoxes.h"
#include "db/DbError.h"
#include "db/Schema.h"

QString gTitle;
QString gAppPath;
Date gBaseDate;

// gDb is defined before the recordset handles, so that at program end the handles go first.
std::unique_ptr<Database> gDb;

std::unique_ptr<Recordset> rsMatters;
std::unique_ptr<Recordset> rsPmt;
std::unique_ptr<Recordset> rsTime;
std::unique_ptr<Recordset> rsTrust;
std::unique_ptr<Recordset> rsSettings;

Database& RequireDb() {
    if (!gDb)
        throw DbError(dbErr::NotOpen, "The database is not open.");
    return *gDb;
}

QString FormatFixed(double value, const QString& decimalSeparator) {
    // Plain digits and '-' from the C locale; only the decimal separator is the user's.
    QString text = QString::number(value, 'f', 2);
    text.replace(QLatin1Char('.'), decimalSeparator);
    return text;
}

namespace {
void CloseSettings() {
    rsSettings->Close();
    rsSettings.reset();
}
}  // namespace

bool CheckDbVersion(std::int16_t lowest, std::int16_t highest) {
    bool result = false;
    rsSettings = RequireDb().OpenRecordset(schema::Settings::Table, dbOpenTable, dbReadOnly);
    rsSettings->SetIndex(schema::PrimaryKey);
    rsSettings->Seek("=", Value::Integer(schema::Settings::SettingsKey));
    if (rsSettings->NoMatch()) {
        ShowWarning(QStringLiteral("Could not read Settings"));
        CloseSettings();
        return false;
    }
    const std::int16_t version = rsSettings->Fields(schema::Settings::Version).AsInt16();
    if (version < lowest || version > highest) {
        ShowWarning(QStringLiteral("Wrong database version (") +
                    FormatFixed(version / 100.0, QLocale::system().decimalPoint()) + QStringLiteral(")") +
                    QStringLiteral(" for this program version."));
    } else {
        result = true;
    }
    CloseSettings();
    return result;
}
