#include <QtTest>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include "manifestcheck.h"

// Compiles the Windows resource script with the MinGW resource compiler and
// reads the manifest back out of the compiled resource.
class tst_Manifest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneProcessManifest();
    void attributes_data();
    void attributes();
    void noDpiSettings();

private:
    struct Resource
    {
        int type;
        int name;
        QByteArray data;
    };
    static QList<Resource> parseRes(const QByteArray &res, bool *ok);

    QList<Resource> resources;
    QByteArray manifest;
    ManifestElements elements;
};

static quint32 readDword(const QByteArray &bytes, int at)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

static quint16 readWord(const QByteArray &bytes, int at)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint16(p[0] | p[1] << 8);
}

// A .res file is a run of entries: DataSize, HeaderSize, TYPE, NAME, ..., data,
// each padded to four bytes. Named (string) types and names come back as -1.
QList<tst_Manifest::Resource> tst_Manifest::parseRes(const QByteArray &res, bool *ok)
{
    QList<Resource> list;
    *ok = false;
    int at = 0;
    while (at < res.size()) {
        if (at + 16 > res.size())
            return list;
        const quint32 dataSize = readDword(res, at);
        const quint32 headerSize = readDword(res, at + 4);
        if (headerSize < 16 || quint64(at) + headerSize + dataSize > quint64(res.size()))
            return list;
        Resource r;
        int field = at + 8;
        int *ids[] = { &r.type, &r.name };
        for (int i = 0; i < 2; ++i) {
            if (readWord(res, field) == 0xFFFF) {
                *ids[i] = readWord(res, field + 2);
                field += 4;
            } else {
                *ids[i] = -1;
                while (field + 1 < res.size() && readWord(res, field))
                    field += 2;
                field += 2;
            }
        }
        r.data = res.mid(at + headerSize, dataSize);
        list.append(r);
        at += headerSize + dataSize;
        at = (at + 3) & ~3;
    }
    *ok = true;
    return list;
}

void tst_Manifest::initTestCase()
{
    QTemporaryFile out;
    QVERIFY(out.open());
    out.close();

    QProcess windres;
    // A working folder other than the sources': the build compiles it from its own tree.
    windres.setWorkingDirectory(QDir::tempPath());
    QStringList args;
    args << "--preprocessor=" KELVAROSTIMBREL_CPP << "--preprocessor-arg=-DRC_INVOKED"
         << "-O" << "res" << "-i" << KELVAROSTIMBREL_RC << "-o" << out.fileName();
    windres.start(KELVAROSTIMBREL_WINDRES, args);
    QVERIFY2(windres.waitForFinished(60000), qPrintable(windres.errorString()));
    QVERIFY2(windres.exitStatus() == QProcess::NormalExit && windres.exitCode() == 0,
             windres.readAllStandardError().constData());

    QFile res(out.fileName());
    QVERIFY(res.open(QIODevice::ReadOnly));
    bool ok = false;
    resources = parseRes(res.readAll(), &ok);
    QVERIFY2(ok, "malformed .res");

    for (int i = 0; i < resources.size(); ++i) {
        if (resources.at(i).type == 24)
            manifest = resources.at(i).data;
    }
    QVERIFY(!manifest.isEmpty());

    elements = readManifest(manifest);
    QVERIFY2(elements.error.isEmpty(), qPrintable(elements.error));
}

void tst_Manifest::oneProcessManifest()
{
    // windres puts an empty entry first; after it, exactly the one manifest.
    QList<Resource> real;
    for (int i = 0; i < resources.size(); ++i) {
        if (resources.at(i).type != 0)
            real.append(resources.at(i));
    }
    QCOMPARE(real.size(), 1);
    QCOMPARE(real.at(0).type, 24);
    QCOMPARE(real.at(0).name, 1);
}

void tst_Manifest::attributes_data()
{
    addManifestAttributeRows();
}

void tst_Manifest::attributes()
{
    checkManifestAttribute(elements);
}

void tst_Manifest::noDpiSettings()
{
    checkManifestHasNoMore(elements);
}

QTEST_APPLESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
