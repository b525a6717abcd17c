#include "uDBFactory.h"

#include "uConfig.h"
#include "uDataM.h"
#include "uSqlExecute.h"
#include "uSqlText.h"

#include <QDebug>
#include <QFileInfo>

std::atomic<unsigned char> DBState = 0;

TBaseDBFac::TBaseDBFac() = default;
TBaseDBFac::~TBaseDBFac() = default;

int PortOrDefault(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : DefaultMySqlPort;
}

TMySqlDBFac::TMySqlDBFac(TDataModule1* dataModule)
{
    SqlText = std::make_unique<TMySqlText>();
    Execute = std::make_unique<TMySqlExecute>(dataModule);
}

TDataModule1& TMySqlDBFac::DataModule() const
{
    return Execute->DataModule();
}

bool TMySqlDBFac::ConnectFresh()
{
    TConnectSettings settings;
    if (ConfigDB) {
        settings.Server = ConfigDB->IP;
        settings.User = ConfigDB->DBUserName;
        settings.Password = ConfigDB->DBPsw;
        settings.Port = PortOrDefault(ConfigDB->Port);
    }
    settings.Database = DatabaseName;
    return DataModule().UniConn_MySql.Connect(settings);
}

bool TMySqlDBFac::Connect()
{
    TDataModule1& dm = DataModule();
    dm.Hold.Take();
    TMySqlConnection& conn = dm.UniConn_MySql;
    bool ok;
    if (!conn.Connected()) {
        ok = ConnectFresh();
    } else if (conn.Ping()) {
        ok = conn.SelectDatabase(DatabaseName);
    } else {
        const QString lost = conn.LastError;
        conn.Disconnect();
        ok = ConnectFresh();
        Execute->WriteLog(
            ok ? QString("Connection lost: %1; reconnected to %2").arg(lost, DatabaseName)
               : QString("Connection lost: %1; reconnect failed: %2").arg(lost, conn.LastError));
    }
    if (ok) {
        DBState = 1;
        return true;
    }
    DBState = 2;
    qDebug().noquote() << "database connect failed:" << conn.LastError;
    dm.Hold.Release();
    return false;
}

bool TMySqlDBFac::Disconnect()
{
    TDataModule1& dm = DataModule();
    dm.Hold.Take();
    dm.UniQuery_MySql.Close();
    dm.UniConn_MySql.Disconnect();
    dm.Hold.Release();
    return true;
}

bool TMySqlDBFac::InstallOdbcFromMsi()
{
    if (!QFileInfo::exists(ConsolePath("mysql-connector-odbc-5.1.8-win32.msi"))) {
        qDebug().noquote() << QString::fromUtf8("安装的ODBC程序包不存在!");
        return false;
    }
    return OpenOdbc();
}

bool TMySqlDBFac::InstallOdbcFromScript()
{
    if (!QFileInfo::exists(ConsolePath("mysql-odbc/Install.bat"))) {
        qDebug().noquote() << QString::fromUtf8("ODBC程序包安装失败!");
        return false;
    }
    return OpenOdbc();
}

// No ODBC driver is installed or opened on this system: the connection text is
// kept, and the path reports that it could not open its connection.
bool TMySqlDBFac::OpenOdbc()
{
    OdbcConnected = false;
    DBState = 3;
    qDebug().noquote() << QString::fromUtf8("程序初始化数据失败!") << ConnStr;
    return false;
}

TTransaction::TTransaction(TMySqlDBFac& factory) : Factory(factory)
{
    if (!Factory.Connect()) {
        Failure = true;
        Ended = true;
        return;
    }
    Factory.DataModule().Hold.BeginTransaction();
    Started = Factory.Execute->ExecSQL("START TRANSACTION");
    Failure = !Started;
    if (Failure) {
        Ended = true;
        Factory.DataModule().Hold.EndTransaction();
    }
}

TTransaction::~TTransaction()
{
    if (!Ended)
        Rollback();
}

bool TTransaction::Run(bool rows, const QString& sql)
{
    if (Failure || Ended)
        return false;
    if (!(rows ? Factory.Execute->Query(sql) : Factory.Execute->ExecSQL(sql)))
        Failure = true;
    return !Failure;
}

bool TTransaction::Commit()
{
    if (Ended)
        return false;
    if (Failure || !Factory.Execute->ExecSQL("COMMIT")) {
        Failure = true;
        Rollback();
        return false;
    }
    Ended = true;
    Factory.DataModule().Hold.EndTransaction();
    return true;
}

void TTransaction::Rollback()
{
    Ended = true;
    Factory.Execute->ExecSQL("ROLLBACK");
    Factory.DataModule().Hold.EndTransaction();
}
