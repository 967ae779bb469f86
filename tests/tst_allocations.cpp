// The probe sits on the path of every event: apart from a menu's Show, which
// writes the records, it must not touch the heap.
//
// This binary replaces the global operator new/delete (every form) and, where
// glibc's allocator can be reached under its own name, malloc and friends too,
// so that allocations made inside Qt count as well. Only allocations on the
// thread that has counting switched on are counted: Qt's helper threads may
// allocate at any time.

#include <QtTest>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedPointer>
#include <QShowEvent>
#include <QTimerEvent>
#include <QWidget>

#include <malloc.h>
#include <new>
#include <stdlib.h>

#include "Kelvarostimbrel.h"

#if defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#    define ALLOCATIONS_UNDER_SANITIZER
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define ALLOCATIONS_UNDER_SANITIZER
#endif

// A sanitizer brings its own malloc; replacing it would take the heap away from
// it. operator new is still ours there, on top of the sanitizer's malloc.
#if defined(__GLIBC__) && !defined(ALLOCATIONS_UNDER_SANITIZER)
#  define ALLOCATIONS_COUNT_MALLOC
#endif

namespace {

// Thread-local with a constant start value: the hooks can read it from the process's first malloc
// on, before any constructor has run.
__thread bool countingOnThisThread = false;
// Needs no atomic access as long as one thread at a time has counting switched on, since other
// threads never write it.
unsigned long allocationCount = 0;

// Runs inside malloc and operator new, so it must not allocate: that would call the hook again
// without end.
inline void noteAllocation()
{
    if (countingOnThisThread)
        ++allocationCount;
}

// Switches counting on for the current thread and reports the difference from the counter's value
// at the start, as the counter itself is never reset. Scopes must not nest: the end of an inner
// one switches counting off for the outer one too.
class CountingScope
{
public:
    CountingScope() : start(allocationCount) { countingOnThisThread = true; }
    ~CountingScope() { countingOnThisThread = false; }
    unsigned long count() const { return allocationCount - start; }

private:
    unsigned long start;
};

} // namespace

#ifdef ALLOCATIONS_COUNT_MALLOC
extern "C" {
// glibc's allocator under its own names. The replacements below forward to these, since a call to
// plain malloc would come straight back to them.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void *__libc_valloc(size_t);
void *__libc_pvalloc(size_t);
void __libc_free(void *);

// Defined in the executable, this takes precedence over the C library's malloc for shared
// libraries as well, which is how calls made inside Qt get here.
void *malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

// The product of the two numbers is left to glibc, which checks it for overflow.
void *calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

// Counts one for each call, even where the block grows in place or the pointer is null.
void *realloc(void *pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

// Shares glibc's memalign, which takes the same arguments in the same order.
void *aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

// Reports failure through its return value and leaves *result untouched then.
int posix_memalign(void **result, size_t alignment, size_t size)
{
    noteAllocation();
    // With 8-byte pointers an alignment of 24 passes the first test as a multiple of 8, but 24 &
    // 23 is 16, so the second one rejects it as no power of two.
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return 12; // ENOMEM
    *result = pointer;
    return 0;
}

void *valloc(size_t size)
{
    noteAllocation();
    return __libc_valloc(size);
}

void *pvalloc(size_t size)
{
    noteAllocation();
    return __libc_pvalloc(size);
}

// Not counted, as the tests look for allocations only. It has to be replaced along with the others
// so that blocks go back to the allocator they came from.
void free(void *pointer)
{
    __libc_free(pointer);
}
} // extern "C"

// operator new below counts itself; don't count it twice through malloc.
static void *rawAllocate(size_t size) { return __libc_malloc(size); }
#  if __cplusplus >= 201703L
static void *rawAllocateAligned(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
#  endif
#else
// malloc is not replaced in this branch, so only operator new counts, and calling it by its usual
// name leads to no recursion.
static void *rawAllocate(size_t size) { return malloc(size); }
#  if __cplusplus >= 201703L
static void *rawAllocateAligned(size_t alignment, size_t size) { return memalign(alignment, size); }
#  endif
#endif

// A size of 0 is raised to 1: malloc(0) may return null, which would be taken for exhausted memory
// and throw, while operator new must return a real pointer for it.
static void *countedNew(size_t size)
{
    noteAllocation();
    void *pointer = rawAllocate(size ? size : 1);
    if (!pointer)
        throw std::bad_alloc();
    return pointer;
}

// Failure comes back as null here, as callers of the nothrow forms expect.
static void *countedNewNothrow(size_t size)
{
    noteAllocation();
    return rawAllocate(size ? size : 1);
}

#if __cplusplus >= 201103L
#  define ALLOCATIONS_THROWS_BAD_ALLOC
// The replacements must carry the same exception specification as the declarations in <new>, and
// its spelling changed with C++11.
#  define ALLOCATIONS_NOTHROW noexcept
#else
#  define ALLOCATIONS_THROWS_BAD_ALLOC throw(std::bad_alloc)
#  define ALLOCATIONS_NOTHROW throw()
#endif

void *operator new(size_t size) ALLOCATIONS_THROWS_BAD_ALLOC { return countedNew(size); }
void *operator new[](size_t size) ALLOCATIONS_THROWS_BAD_ALLOC { return countedNew(size); }
void *operator new(size_t size, const std::nothrow_t &) ALLOCATIONS_NOTHROW { return countedNewNothrow(size); }
void *operator new[](size_t size, const std::nothrow_t &) ALLOCATIONS_NOTHROW { return countedNewNothrow(size); }
// Blocks from countedNew() come from malloc or glibc's own entry to it, so free() is the matching
// release.
void operator delete(void *pointer) ALLOCATIONS_NOTHROW { free(pointer); }
void operator delete[](void *pointer) ALLOCATIONS_NOTHROW { free(pointer); }
void operator delete(void *pointer, const std::nothrow_t &) ALLOCATIONS_NOTHROW { free(pointer); }
void operator delete[](void *pointer, const std::nothrow_t &) ALLOCATIONS_NOTHROW { free(pointer); }
#if __cplusplus >= 201402L
// C++14 compilers may call the sized forms. The size is dropped because free() finds it by itself.
void operator delete(void *pointer, size_t) noexcept { free(pointer); }
void operator delete[](void *pointer, size_t) noexcept { free(pointer); }
#endif
#if __cplusplus >= 201703L
// C++17 calls these forms for types aligned more strictly than plain new provides. The flag
// chooses between throwing and returning null, so one function serves all four operators below.
static void *countedNewAligned(size_t size, std::align_val_t alignment, bool nothrow)
{
    noteAllocation();
    void *pointer = rawAllocateAligned(static_cast<size_t>(alignment), size ? size : 1);
    if (!pointer && !nothrow)
        throw std::bad_alloc();
    return pointer;
}
void *operator new(size_t size, std::align_val_t a) { return countedNewAligned(size, a, false); }
void *operator new[](size_t size, std::align_val_t a) { return countedNewAligned(size, a, false); }
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept { return countedNewAligned(size, a, true); }
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept { return countedNewAligned(size, a, true); }
// memalign's blocks can go to plain free(), so the alignment is not needed here.
void operator delete(void *pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void *pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete(void *pointer, size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void *pointer, size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete(void *pointer, std::align_val_t, const std::nothrow_t &) noexcept { free(pointer); }
void operator delete[](void *pointer, std::align_val_t, const std::nothrow_t &) noexcept { free(pointer); }
#endif

namespace {

// Receivers and routes travel through the test table as int, which saves registering them as
// metatypes; events() turns them back into objects and calls.
enum Receiver { PlainObject, PlainWidget, PushButton, Menu, Window };
enum Route { DirectCall, SendEvent };

// Repetition brings out an allocation that happens only now and then, and one per event shows as
// at least 10000.
const int eventCount = 10000;

#if QT_VERSION >= 0x050000
// Swallows the records that the menu rows cause by the thousand, and adds no allocation of its
// own. Warnings are lost as well while it is installed.
void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
#else
void discardMessage(QtMsgType, const char *) {}
#endif

// The caller owns the event. Types with a class of their own must be built as that class, because
// Qt's handlers cast the event by its type; UpdateRequest and User need only the plain QEvent.
QEvent *makeEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
#if QT_VERSION >= 0x060000
        return new QMouseEvent(type, QPointF(3, 4), QPointF(103, 104), Qt::LeftButton, Qt::LeftButton,
                               Qt::NoModifier);
#else
        return new QMouseEvent(type, QPoint(3, 4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
#endif
    case QEvent::KeyPress:
        return new QKeyEvent(type, Qt::Key_A, Qt::NoModifier);
    case QEvent::Paint:
        return new QPaintEvent(QRect(0, 0, 10, 10));
    case QEvent::Resize:
        return new QResizeEvent(QSize(20, 10), QSize(10, 10));
    case QEvent::Move:
        return new QMoveEvent(QPoint(5, 5), QPoint(0, 0));
    case QEvent::Timer:
        return new QTimerEvent(4711);
    case QEvent::Show:
        return new QShowEvent;
    case QEvent::Hide:
        return new QHideEvent;
    case QEvent::Close:
        return new QCloseEvent;
    case QEvent::FocusIn:
        return new QFocusEvent(type);
    default:
        return new QEvent(type);
    }
}

struct TypeName
{
    QEvent::Type type;
    const char *name;
};

struct ReceiverName
{
    Receiver receiver;
    const char *name;
};

} // namespace

// QtTest runs the slots in the order they are declared, so the counter is proved to work before
// events() relies on its zeros. The receivers live through the whole run and are shared by the
// rows, which keeps building them out of the counts.
class tst_Allocations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void counterSeesAllocations();
    void events_data();
    void events();

private:
    // Declared first, so destroyed last: the other receivers go while the window still exists.
    QScopedPointer<Kelvarostimbrel> window;
    QScopedPointer<QObject> plainObject;
    QScopedPointer<QWidget> plainWidget;
    QScopedPointer<QPushButton> pushButton;
    QScopedPointer<QMenu> menu;
};

void tst_Allocations::initTestCase()
{
    // Constructing the window installs it on the application, as in the program.
    window.reset(new Kelvarostimbrel);
    plainObject.reset(new QObject);
    plainWidget.reset(new QWidget);
    pushButton.reset(new QPushButton("button"));
    menu.reset(new QMenu);
    menu->addAction("entry");
#if QT_VERSION >= 0x050000
    // Takes the place of QtTest's handler, which would otherwise print or count each record.
    qInstallMessageHandler(discardMessage);
#else
    qInstallMsgHandler(discardMessage);
#endif
}

void tst_Allocations::cleanupTestCase()
{
#if QT_VERSION >= 0x050000
    // Null brings back Qt's default handler, not the one QtTest had installed.
    qInstallMessageHandler(0);
#else
    qInstallMsgHandler(0);
#endif
}

// Without this a broken hook would make every zero below meaningless.
void tst_Allocations::counterSeesAllocations()
{
    // Volatile stores keep the compiler from dropping the allocation pairs.
    void *volatile pointer = 0;
    {
        CountingScope scope;
        pointer = new int(1);
        delete static_cast<int *>(pointer);
        pointer = new char[32];
        delete[] static_cast<char *>(pointer);
        // Two news count and the deletes do not. It would be 4 if operator new went through the
        // replaced malloc and counted twice.
        QCOMPARE(scope.count(), 2ul);
    }
#ifdef ALLOCATIONS_COUNT_MALLOC
    {
        CountingScope scope;
        pointer = malloc(24);
        free(pointer);
        pointer = calloc(3, 8);
        pointer = realloc(pointer, 64);
        free(pointer);
        // malloc, calloc and realloc make 3; both frees add nothing. count() is read before
        // QCOMPARE does work of its own.
        QCOMPARE(scope.count(), 3ul);
    }
    {
        // Qt keeps string data in malloc'd blocks, not through operator new.
        CountingScope scope;
        QString text = QString::number(123456789);
        text += QLatin1String(" and some more text to grow it");
        // Only a lower bound, because how many blocks the string takes depends on how Qt reserves
        // room for growth.
        QVERIFY(scope.count() >= 1);
    }
#endif
}

void tst_Allocations::events_data()
{
    QTest::addColumn<int>("receiver");
    QTest::addColumn<int>("eventType");
    QTest::addColumn<int>("route");
    QTest::addColumn<bool>("expectAllocations");

    // The filter itself, called as Qt calls it, for a spread of event types and
    // receivers, menus included: only a menu's Show may allocate.
    static const TypeName types[] = {
        { QEvent::MouseMove, "MouseMove" },
        { QEvent::MouseButtonPress, "MouseButtonPress" },
        { QEvent::KeyPress, "KeyPress" },
        { QEvent::Paint, "Paint" },
        { QEvent::Resize, "Resize" },
        { QEvent::Move, "Move" },
        { QEvent::Timer, "Timer" },
        { QEvent::Hide, "Hide" },
        { QEvent::Close, "Close" },
        { QEvent::FocusIn, "FocusIn" },
        { QEvent::UpdateRequest, "UpdateRequest" },
        { QEvent::User, "User" },
    };
    // The push button and the window are left out here and get only a Show row each further down.
    static const ReceiverName receivers[] = {
        { PlainObject, "object" },
        { PlainWidget, "widget" },
        { Menu, "menu" },
    };
    for (size_t r = 0; r < sizeof receivers / sizeof *receivers; ++r) {
        for (size_t t = 0; t < sizeof types / sizeof *types; ++t) {
            // Three receivers by twelve types give 36 rows, with names such as
            // "direct/menu/Paint".
            const QByteArray name = QByteArray("direct/") + receivers[r].name + '/' + types[t].name;
            QTest::newRow(name.constData()) << int(receivers[r].receiver) << int(types[t].type)
                                            << int(DirectCall) << false;
        }
    }
    // A Show on something other than a menu must stay free of allocations too, so telling the two
    // apart may not cost any.
    QTest::newRow("direct/widget/Show") << int(PlainWidget) << int(QEvent::Show) << int(DirectCall) << false;
    QTest::newRow("direct/pushButton/Show") << int(PushButton) << int(QEvent::Show) << int(DirectCall) << false;
    QTest::newRow("direct/window/Show") << int(Window) << int(QEvent::Show) << int(DirectCall) << false;

    // The whole delivery, for events whose own handling stays off the heap, so
    // any allocation is the filter's.
    QTest::newRow("sendEvent/object/User") << int(PlainObject) << int(QEvent::User) << int(SendEvent) << false;
    QTest::newRow("sendEvent/object/Timer") << int(PlainObject) << int(QEvent::Timer) << int(SendEvent) << false;
    QTest::newRow("sendEvent/widget/User") << int(PlainWidget) << int(QEvent::User) << int(SendEvent) << false;
    QTest::newRow("sendEvent/widget/Timer") << int(PlainWidget) << int(QEvent::Timer) << int(SendEvent) << false;
    QTest::newRow("sendEvent/widget/Move") << int(PlainWidget) << int(QEvent::Move) << int(SendEvent) << false;
    QTest::newRow("sendEvent/widget/Resize") << int(PlainWidget) << int(QEvent::Resize) << int(SendEvent) << false;
    QTest::newRow("sendEvent/widget/Hide") << int(PlainWidget) << int(QEvent::Hide) << int(SendEvent) << false;
    QTest::newRow("sendEvent/widget/Show") << int(PlainWidget) << int(QEvent::Show) << int(SendEvent) << false;

    // The one path that writes records: it must show up, or the zeros above prove nothing.
    QTest::newRow("direct/menu/Show") << int(Menu) << int(QEvent::Show) << int(DirectCall) << true;
    QTest::newRow("sendEvent/menu/Show") << int(Menu) << int(QEvent::Show) << int(SendEvent) << true;
}

void tst_Allocations::events()
{
    QFETCH(int, receiver);
    QFETCH(int, eventType);
    QFETCH(int, route);
    QFETCH(bool, expectAllocations);

    QObject *target = 0;
    switch (receiver) {
    case PlainObject: target = plainObject.data(); break;
    case PlainWidget: target = plainWidget.data(); break;
    case PushButton: target = pushButton.data(); break;
    case Menu: target = menu.data(); break;
    case Window: target = window.data(); break;
    }
    // Fails for a receiver number that the switch does not know, before anything uses the null
    // pointer.
    QVERIFY(target);

    // Built before the count starts and reused for every call, so its own allocation stays out of
    // the result. Neither route takes ownership of it.
    QScopedPointer<QEvent> event(makeEvent(static_cast<QEvent::Type>(eventType)));
    QCOMPARE(int(event->type()), eventType);

    // Once outside the count: first-use caches in Qt are not the filter's doing.
    if (route == DirectCall)
        QVERIFY(!window->eventFilter(target, event.data()));
    else
        QCoreApplication::sendEvent(target, event.data());

    // Kept outside the scope so that counting has ended before the checks below build strings and
    // compare.
    unsigned long allocations = 0;
    {
        CountingScope scope;
        // The filter's answer can be ignored here, as the uncounted call above has checked it for
        // the same event.
        if (route == DirectCall) {
            for (int i = 0; i < eventCount; ++i)
                window->eventFilter(target, event.data());
        } else {
            for (int i = 0; i < eventCount; ++i)
                QCoreApplication::sendEvent(target, event.data());
        }
        allocations = scope.count();
    }

    // A menu's Show must allocate at least once per event, and how much more depends on Qt. For
    // the other rows a single allocation in 10000 events is a failure.
    if (expectAllocations)
        QVERIFY2(allocations >= unsigned(eventCount), qPrintable(QString::number(allocations)));
    else
        QCOMPARE(allocations, 0ul);
}

// Supplies main() with the QApplication that the widgets need before they can be built.
QTEST_MAIN(tst_Allocations)
#include "tst_allocations.moc"
