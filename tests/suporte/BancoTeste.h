#pragma once
// Apoio dos testes: bancos Firebird reais criados a partir de db/*.sql.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace BancoTeste {
// Pasta das fontes e dos binarios do projeto.
QString Fonte(const QString& relativo = QString());
QString Bin(const QString& relativo = QString());

// Cria um banco novo (arquivo) com o esquema; com demo=true inclui os dados
// de demonstracao. Usa um modelo criado uma vez por processo e copiado.
QString CriaBanco(const QString& pasta, bool demo = true, const QString& nome = QStringLiteral("posto.fdb"));

// Roda um script SQL no banco com o isql-fb (embarcado ou servidor).
// Levanta std::runtime_error com a saida do isql quando falha.
void ExecutaSql(const QString& banco, const QString& sql);
// Consulta de um valor so, como texto (isql-fb), para conferir de fora.
QString ValorSql(const QString& banco, const QString& select);

// Servidor Firebird em 127.0.0.1 (iniciado pelo .ci/run): senha do SYSDBA ou
// vazio quando nao ha servidor.
QString SenhaServidor();
bool ServidorDisponivel();

// Cenario do simulador com os oito bicos do banco de demonstracao, sem
// abastecimentos sozinhos (o teste ou o programa de medida os pede).
QString CenarioPosto();
// Ambiente do frentix e do duravantec-sim de um posto na pasta: cenario.ini
// e duravantec-estado.ini dela, plataforma offscreen, sem apelidos do banco.
QProcessEnvironment AmbientePosto(const QString& pasta);
} // namespace BancoTeste
