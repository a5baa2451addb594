#pragma once
// O dialogo modal aberto por um botao: o clique so volta quando ele fecha,
// entao o roteiro roda de dentro do exec() dele, uma vez.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

template <class D> bool ClicaERodaNoDialogo(QAbstractButton* botao, const std::function<void(D*)>& roteiro) {
    bool abriu = false;
    QTimer procura;
    QObject::connect(&procura, &QTimer::timeout, [&] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible() || abriu)
            return;
        abriu = true;
        procura.stop();
        roteiro(d);
    });
    procura.start(50);
    QTest::mouseClick(botao, Qt::LeftButton);
    procura.stop();
    return abriu;
}
