/*
 * Flattens a manifest's XML into attributes by element path and checks them against a table of
 * required values. A test calls readManifest() first, fills its data function with
 * addManifestAttributeRows() and calls checkManifestAttribute() for each row;
 * checkManifestHasNoMore() works on the list of names instead.
 */
#ifndef KELVAROSTIMBREL_MANIFESTCHECK_H
#define KELVAROSTIMBREL_MANIFESTCHECK_H

// The application manifest's required values, read from wherever a test finds the manifest:
// tst_manifest in the compiled resource script, tst_image inside the built program.

#include <QtTest>
#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>

struct ManifestElements
{
    // A repeated path keeps only its last attributes, so duplicates show up in names alone.
    QMap<QString, QXmlStreamAttributes> elements; // by path, "assembly/trustInfo/..."
    QStringList names;                            // every element, in order
    QString error;
};

inline ManifestElements readManifest(const QByteArray &xml)
{
    ManifestElements m;
    QXmlStreamReader reader(xml);
    QStringList path;
    // atEnd() also turns true on a parse error, so malformed input ends the loop with the elements
    // read so far.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // name() leaves out any namespace prefix, so the paths hold local names only.
            path.append(reader.name().toString());
            m.elements.insert(path.join("/"), reader.attributes());
            m.names.append(reader.name().toString());
        } else if (reader.isEndElement()) {
            // Back to the parent, so that the next sibling's path starts from there.
            path.removeLast();
        }
    }
    if (reader.hasError())
        m.error = reader.errorString();
    return m;
}

// The rows for manifestAttribute().
inline void addManifestAttributeRows()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");

    const QString level = "assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel";
    const QString identity = "assembly/dependency/dependentAssembly/assemblyIdentity";

    QTest::newRow("manifestVersion") << "assembly" << "manifestVersion" << "1.0";
    QTest::newRow("execution level") << level << "level" << "asInvoker";
    QTest::newRow("uiAccess") << level << "uiAccess" << "false";
    QTest::newRow("controls type") << identity << "type" << "win32";
    QTest::newRow("controls name") << identity << "name" << "Microsoft.Windows.Common-Controls";
    QTest::newRow("controls version") << identity << "version" << "6.0.0.0";
    QTest::newRow("controls architecture") << identity << "processorArchitecture" << "*";
    QTest::newRow("controls token") << identity << "publicKeyToken" << "6595b64144ccf1df";
    QTest::newRow("controls language") << identity << "language" << "*";
}

inline void checkManifestAttribute(const ManifestElements &m)
{
    QFETCH(QString, element);
    QFETCH(QString, attribute);
    QFETCH(QString, value);

    // A failed check returns from this function only; the calling test function runs on.
    QVERIFY2(m.elements.contains(element), qPrintable(element));
    const QXmlStreamAttributes attributes = m.elements.value(element);
    QVERIFY2(attributes.hasAttribute(attribute), qPrintable(attribute));
    QCOMPARE(attributes.value(attribute).toString(), value);
}

// One execution level, one dependency, and no DPI settings: Qt chooses its DPI awareness itself.
inline void checkManifestHasNoMore(const ManifestElements &m)
{
    // Counted in names, because two elements at one path would be a single entry in the map.
    QCOMPARE(m.names.count("requestedExecutionLevel"), 1);
    QCOMPARE(m.names.count("assemblyIdentity"), 1);
    QVERIFY(!m.names.contains("dpiAware"));
    QVERIFY(!m.names.contains("dpiAwareness"));
}

#endif
