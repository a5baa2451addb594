#pragma once
// O canal num soquete local: cada cliente (a janela de uma sessao, uma
// ferramenta) fala o protocolo de docs/protocolo.md com o hospedeiro do
// motor. Ninguem do outro lado e de confianca: quem nao e root nem do grupo
// frentix e recusado, a linha malformada volta como erro, a grande demais e o
// cliente que nao le fecham a conexao, e nada disso segura a captura.
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class THospedeiro;

class TServidorCanal : public QObject {
    Q_OBJECT
public:
    TServidorCanal(THospedeiro& casa, QObject* pai = nullptr);
    ~TServidorCanal() override;

    // Escuta no caminho (a pasta ja existe); um soquete velho no caminho e
    // trocado. false: o erro fica em ErroEscuta.
    bool Escuta(const QString& caminho);
    QString ErroEscuta;
    // O caminho do soquete do posto: FRENTIX_SOQUETE ou /run/frentix/captura.sock.
    static QString CaminhoPadrao();
    // O que um cliente pode ter escrito para ele e ainda nao leu; passado isto, cai.
    qint64 LimiteSaida = 8 * 1024 * 1024;
    static constexpr int MaximoClientes = 64;
    // Clientes conectados agora (os testes conferem que os recusados somem).
    int Clientes() const { return int(Conexoes.size()); }
    // O grupo que pode falar com o servico, alem do root.
    static QString Grupo() { return QStringLiteral("frentix"); }

private:
    struct TCliente;
    void Chegou();
    void Le(QLocalSocket* s);
    void Escreve(QLocalSocket* s, const QByteArray& linha);
    void Fecha(QLocalSocket* s, const QString& erro);
    void Atende(QLocalSocket* s, const QByteArray& linha);

    THospedeiro& Casa;
    QLocalServer* Servidor = nullptr;
    QHash<QLocalSocket*, TCliente*> Conexoes;
};
