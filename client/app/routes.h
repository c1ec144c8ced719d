#pragma once

#include <QString>

#include <optional>

struct AppContext;
class Navigator;

namespace route {
inline const QString home = QStringLiteral("/home");
inline const QString perfil = QStringLiteral("/perfil");
inline const QString completo = QStringLiteral("/completo");
inline const QString sinubicacion = QStringLiteral("/sinubicacion");
inline const QString sinfoto = QStringLiteral("/sinfoto");
inline const QString sinnada = QStringLiteral("/sinnada");
inline const QString calendario = QStringLiteral("/calendario");
inline const QString beneficios = QStringLiteral("/beneficios");
} // namespace route

// The registration screen's route for a registration mode: "1" to "4", compared as exact text.
std::optional<QString> ruta_registro(const std::optional<QString>& mode);

// Registers the eight routes of the kiosk with the navigator.
void registerRoutes(Navigator& navigator, AppContext& context);
