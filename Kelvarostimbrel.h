#ifndef KELVAROSTIMBREL_H
#define KELVAROSTIMBREL_H

#include <QWidget>

class QComboBox;
class QPushButton;

class Kelvarostimbrel : public QWidget
{
    Q_OBJECT

public:
    explicit Kelvarostimbrel(QWidget *parent = 0);

    bool eventFilter(QObject *watched, QEvent *event);

private:
    QComboBox *comboBox1;
    QComboBox *comboBox2;
    QPushButton *pushButton;
};

#endif // KELVAROSTIMBREL_H
