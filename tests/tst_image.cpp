#include <QtTest>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>

#include "manifestcheck.h"

// Reads the built Windows program as a file (PE32+): its headers, the DLLs it imports and its
// resources, and checks what a tester's Windows needs of it: a 64-bit console program whose
// only imports are its Qt modules, the MinGW runtime and Windows system DLLs, with its
// application manifest inside as resource 1 of type RT_MANIFEST.
//
// Built for the Windows trees: KELVAROSTIMBREL_IMAGE names the program, KELVAROSTIMBREL_QT_DLLS
// and KELVAROSTIMBREL_RUNTIME_DLLS the DLLs it may import besides the system's (separated by
// commas), KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR the MinGW sysroot's library folder, which holds an
// import library for each Windows system DLL (kernel32.dll: libkernel32.a).

namespace {

enum Group { QtModule, Runtime, System, Other };

struct Resource
{
    int type; // -1: named, not numbered
    int name;
    QByteArray data;
};

struct Section
{
    quint32 address;
    quint32 size;
    quint32 offset;
    quint32 rawSize;
};

QStringList listOf(const char *text)
{
    QStringList out;
    const QStringList parts = QString::fromLatin1(text).split(QChar(','));
    for (int i = 0; i < parts.size(); ++i) {
        if (!parts.at(i).isEmpty())
            out << parts.at(i).toLower();
    }
    return out;
}

// The parts of a PE image this test reads; every read is bounds-checked, and the first failure
// is kept in error.
class Image
{
public:
    explicit Image(const QByteArray &bytes) : data(bytes) {}

    quint32 dword(quint32 at)
    {
        if (quint64(at) + 4 > quint64(data.size())) {
            fail(QString::fromLatin1("read past the end at %1").arg(at));
            return 0;
        }
        const uchar *p = reinterpret_cast<const uchar *>(data.constData()) + at;
        return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    }

    quint16 word(quint32 at)
    {
        if (quint64(at) + 2 > quint64(data.size())) {
            fail(QString::fromLatin1("read past the end at %1").arg(at));
            return 0;
        }
        const uchar *p = reinterpret_cast<const uchar *>(data.constData()) + at;
        return quint16(p[0] | p[1] << 8);
    }

    QByteArray asciiz(quint32 at)
    {
        const int end = at < quint32(data.size()) ? data.indexOf('\0', int(at)) : -1;
        if (end < 0) {
            fail(QString::fromLatin1("no string at %1").arg(at));
            return QByteArray();
        }
        return data.mid(int(at), end - int(at));
    }

    // The file offset of a relative virtual address.
    quint32 offsetOf(quint32 rva)
    {
        for (int i = 0; i < sections.size(); ++i) {
            const Section &s = sections.at(i);
            const quint32 extent = qMax(s.size, s.rawSize);
            if (rva >= s.address && rva - s.address < extent && rva - s.address < s.rawSize)
                return s.offset + (rva - s.address);
        }
        fail(QString::fromLatin1("address 0x%1 is in no section").arg(rva, 0, 16));
        return 0;
    }

    void fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
    }

    QByteArray data;
    QString error;
    QList<Section> sections;
};

} // namespace

class tst_Image : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void header_data();
    void header();
    void imports_data();
    void imports();
    void qtModules_data();
    void qtModules();
    void oneProcessManifest();
    void attributes_data();
    void attributes();
    void noDpiSettings();

private:
    bool readHeaders(Image &image);
    void readImports(Image &image, quint32 rva);
    void readResources(Image &image, quint32 base, quint32 directory, int level, Resource resource);
    Group groupOf(const QString &dll) const;

    QMap<QString, quint32> fields; // header fields by row name
    QStringList importNames;       // as the image spells them
    quint32 delayImportSize;
    QList<Resource> resources;
    ManifestElements manifest;
    QStringList qtDlls;
    QStringList runtimeDlls;
};

bool tst_Image::readHeaders(Image &image)
{
    fields.insert("DOS signature MZ", image.word(0));
    const quint32 pe = image.dword(0x3c);
    fields.insert("PE signature", image.dword(pe));
    const quint32 coff = pe + 4;
    fields.insert("machine x86-64", image.word(coff));
    const quint16 sectionCount = image.word(coff + 2);
    const quint16 optionalSize = image.word(coff + 16);
    const quint16 characteristics = image.word(coff + 18);
    fields.insert("executable image", characteristics & 0x0002);
    fields.insert("not a DLL", characteristics & 0x2000);
    const quint32 optional = coff + 20;
    fields.insert("PE32+ optional header", image.word(optional));
    fields.insert("console subsystem", image.word(optional + 68));
    const quint32 directoryCount = image.dword(optional + 108);
    if (!image.error.isEmpty() || image.word(optional) != 0x20b || directoryCount < 14) {
        image.fail("not a PE32+ image with the usual data directories");
        return false;
    }
    const quint32 table = optional + optionalSize;
    for (int i = 0; i < sectionCount; ++i) {
        const quint32 at = table + 40 * i;
        Section s;
        s.size = image.dword(at + 8);
        s.address = image.dword(at + 12);
        s.rawSize = image.dword(at + 16);
        s.offset = image.dword(at + 20);
        image.sections.append(s);
    }
    const quint32 directories = optional + 112;
    const quint32 importRva = image.dword(directories + 8 * 1);
    const quint32 resourceRva = image.dword(directories + 8 * 2);
    delayImportSize = image.dword(directories + 8 * 13 + 4);
    if (importRva)
        readImports(image, importRva);
    if (resourceRva) {
        const quint32 base = image.offsetOf(resourceRva);
        Resource none = { 0, 0, QByteArray() };
        readResources(image, base, base, 0, none);
    }
    return image.error.isEmpty();
}

// IMAGE_IMPORT_DESCRIPTORs, 20 bytes each, up to one of zeros; the DLL's name at +12.
void tst_Image::readImports(Image &image, quint32 rva)
{
    quint32 at = image.offsetOf(rva);
    for (int i = 0; i < 1000 && image.error.isEmpty(); ++i, at += 20) {
        const quint32 name = image.dword(at + 12);
        if (!name && !image.dword(at) && !image.dword(at + 16))
            return;
        importNames.append(QString::fromLatin1(image.asciiz(image.offsetOf(name))));
    }
    image.fail("no end to the import table");
}

// The resource tree: types, then names, then languages, then the data entry. An entry's high bit
// marks a named (not numbered) id, or a subdirectory; offsets count from the tree's start.
void tst_Image::readResources(Image &image, quint32 base, quint32 directory, int level, Resource resource)
{
    if (level > 2) {
        image.fail("resource tree deeper than type, name, language");
        return;
    }
    const int count = image.word(directory + 12) + image.word(directory + 14);
    for (int i = 0; i < count && image.error.isEmpty(); ++i) {
        const quint32 entry = directory + 16 + 8 * i;
        const quint32 id = image.dword(entry);
        const quint32 target = image.dword(entry + 4);
        Resource r = resource;
        const int number = (id & 0x80000000u) ? -1 : int(id & 0xffff);
        if (level == 0)
            r.type = number;
        else if (level == 1)
            r.name = number;
        if (target & 0x80000000u) {
            readResources(image, base, base + (target & 0x7fffffffu), level + 1, r);
        } else if (level == 2) {
            const quint32 dataEntry = base + target;
            const quint32 at = image.offsetOf(image.dword(dataEntry));
            const quint32 size = image.dword(dataEntry + 4);
            if (quint64(at) + size > quint64(image.data.size())) {
                image.fail("resource data past the end");
                return;
            }
            r.data = image.data.mid(int(at), int(size));
            resources.append(r);
        } else {
            image.fail("resource data above the language level");
        }
    }
}

Group tst_Image::groupOf(const QString &dll) const
{
    const QString lower = dll.toLower();
    if (qtDlls.contains(lower))
        return QtModule;
    if (runtimeDlls.contains(lower))
        return Runtime;
    // kernel32.dll -> libkernel32.a, winspool.drv -> libwinspool.a
    const QString stem = lower.left(lower.lastIndexOf(QChar('.')));
    if (!stem.isEmpty()
        && QFile::exists(QString::fromLatin1(KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR "/lib") + stem + ".a"))
        return System;
    return Other;
}

void tst_Image::initTestCase()
{
    qtDlls = listOf(KELVAROSTIMBREL_QT_DLLS);
    runtimeDlls = listOf(KELVAROSTIMBREL_RUNTIME_DLLS);
    QVERIFY(!qtDlls.isEmpty());
    QVERIFY2(QFile::exists(KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR "/libkernel32.a"),
             "the MinGW sysroot's libraries are not where the build found them");

    QFile file(KELVAROSTIMBREL_IMAGE);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + ": " + file.errorString()));
    Image image(file.readAll());
    delayImportSize = 0;
    QVERIFY2(readHeaders(image), qPrintable(image.error));

    for (int i = 0; i < resources.size(); ++i) {
        if (resources.at(i).type == 24) {
            manifest = readManifest(resources.at(i).data);
            break;
        }
    }
}

void tst_Image::header_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<uint>("expected");

    struct Row
    {
        const char *name;
        uint expected;
    };
    const Row rows[] = {
        { "DOS signature MZ", 0x5a4d },
        { "PE signature", 0x4550 },          // "PE\0\0"
        { "machine x86-64", 0x8664 },        // IMAGE_FILE_MACHINE_AMD64
        { "PE32+ optional header", 0x20b },
        { "console subsystem", 3 },          // IMAGE_SUBSYSTEM_WINDOWS_CUI: a console of its own
        { "executable image", 0x0002 },
        { "not a DLL", 0 },
    };
    for (size_t i = 0; i < sizeof rows / sizeof *rows; ++i) {
        QVERIFY2(fields.contains(rows[i].name), rows[i].name);
        QTest::newRow(rows[i].name) << uint(fields.value(rows[i].name)) << rows[i].expected;
    }
}

void tst_Image::header()
{
    QFETCH(uint, value);
    QFETCH(uint, expected);
    QCOMPARE(QString::number(value, 16), QString::number(expected, 16));
}

void tst_Image::imports_data()
{
    QTest::addColumn<QString>("dll");
    QTest::addColumn<int>("group");

    QVERIFY(!importNames.isEmpty());
    for (int i = 0; i < importNames.size(); ++i)
        QTest::newRow(qPrintable(importNames.at(i))) << importNames.at(i) << int(groupOf(importNames.at(i)));
    // Loaded on first use, they would be imports the table above does not show.
    QTest::newRow("no delay-loaded imports") << QString() << int(delayImportSize ? Other : System);
}

void tst_Image::imports()
{
    QFETCH(QString, dll);
    QFETCH(int, group);
    QVERIFY2(group != Other, qPrintable(dll + QLatin1String(" is neither a Qt module of the build, nor the "
                                                            "MinGW runtime, nor a Windows system DLL")));
}

void tst_Image::qtModules_data()
{
    QTest::addColumn<QString>("dll");
    for (int i = 0; i < qtDlls.size(); ++i)
        QTest::newRow(qPrintable(qtDlls.at(i))) << qtDlls.at(i);
}

// Each module the build links: a missing one would mean the program links something else.
void tst_Image::qtModules()
{
    QFETCH(QString, dll);
    bool found = false;
    for (int i = 0; i < importNames.size(); ++i)
        found = found || importNames.at(i).toLower() == dll;
    QVERIFY2(found, qPrintable(importNames.join(" ")));
}

// The process manifest: type RT_MANIFEST (24), id 1, once, in one language.
void tst_Image::oneProcessManifest()
{
    QList<Resource> manifests;
    for (int i = 0; i < resources.size(); ++i) {
        if (resources.at(i).type == 24)
            manifests.append(resources.at(i));
    }
    QCOMPARE(manifests.size(), 1);
    QCOMPARE(manifests.at(0).name, 1);
    QVERIFY2(manifest.error.isEmpty(), qPrintable(manifest.error));
}

void tst_Image::attributes_data()
{
    addManifestAttributeRows();
}

void tst_Image::attributes()
{
    checkManifestAttribute(manifest);
}

void tst_Image::noDpiSettings()
{
    checkManifestHasNoMore(manifest);
}

QTEST_APPLESS_MAIN(tst_Image)
#include "tst_image.moc"
