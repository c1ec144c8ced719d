/*
 * Maps registration modes to routes and registers the kiosk's route factories.
 */
#include "routes.h"

#include "appcontext.h"
#include "navigator.h"
#include "placeholderpage.h"
#include "screens/home.h"

std::optional<QString> ruta_registro(const std::optional<QString>& mode)
{
    if (!mode)
        return std::nullopt;
    // Only the exact texts "1" to "4" match. "01", " 1" or a missing mode give nullopt.
    if (*mode == QLatin1String("1"))
        return route::completo;
    if (*mode == QLatin1String("2"))
        return route::sinfoto;
    if (*mode == QLatin1String("3"))
        return route::sinubicacion;
    if (*mode == QLatin1String("4"))
        return route::sinnada;
    return std::nullopt;
}

void registerRoutes(Navigator& navigator, AppContext& context)
{
    // The home factory keeps a reference to the context, so the context must outlive the
    // navigator's routes.
    navigator.addRoute(route::home, [&context] { return new Home(context); });
    // Screens still to come show a page naming their route.
    for (const QString& name : {route::perfil, route::completo, route::sinubicacion, route::sinfoto,
                                route::sinnada, route::calendario, route::beneficios}) {
        // The name is captured by copy, so each placeholder shows its own route.
        navigator.addRoute(name, [name] { return new PlaceholderPage(name); });
    }
}
