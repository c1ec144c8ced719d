/*
 * Builds the Spanish privacy notice as a static HTML page and returns it as a UTF-8 reply. The
 * photo and record retention periods are filled in from the service settings; everything else is
 * fixed text.
 */
#include "service.h"

namespace server {

// The privacy notice the kiosk's menu opens in the browser. Its figures come from the running
// service's own retention settings, so the page always says what the service really does.
Reply Service::privacyPage() const
{
    // The fixed periods stated here, one day for failed passwords and seven days for notice views,
    // match the cut-offs in Service::housekeeping. That function also deletes photos by the age of
    // their record, which is the "%1 días" promised for photos. The page holds no other percent
    // markers, so only %1 and %2 are replaced, and edits that add one would change what the arg
    // calls fill.
    const QString page = QStringLiteral(R"(<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Aviso de privacidad</title>
<style>
body { font-family: sans-serif; max-width: 46em; margin: 2em auto; padding: 0 1em; line-height: 1.5; color: #333; }
h1, h2 { color: #033f75; }
</style>
</head>
<body>
<h1>Aviso de privacidad</h1>
<p>Este servicio registra la asistencia del personal de las empresas que lo usan: las entradas y
salidas que cada trabajador marca en el reloj checador de su lugar de trabajo. La empresa que
contrata el servicio es la responsable de los datos de su personal; este aviso explica qué datos
guarda el servicio, para qué y durante cuánto tiempo.</p>

<h2>Qué datos guardamos</h2>
<ul>
<li><strong>De cada trabajador:</strong> su nombre, su puesto y correo si la empresa los da, y el
horario de entrada y salida esperado. La contraseña de trabajador no se guarda: solo se guarda una
huella cifrada con una clave secreta del servicio, que no permite recuperarla.</li>
<li><strong>De cada registro de asistencia:</strong> el trabajador, si fue entrada o salida, la fecha
y la hora del servicio, la sucursal y el modo de registro del equipo y, según la configuración de la
sucursal, la fotografía tomada en el momento del registro y la ubicación (latitud y longitud) del
equipo.</li>
<li><strong>De la empresa:</strong> su identificador, sus colores e imágenes, sus sucursales con su
dirección y los datos de contacto de la cuenta. La contraseña de administrador se guarda solo como
huella Argon2id.</li>
<li><strong>Por seguridad:</strong> los intentos fallidos de contraseña, con la dirección de red del
equipo desde el que se hicieron, para bloquear temporalmente los intentos repetidos.</li>
</ul>

<h2>Para qué los usamos</h2>
<p>Solo para llevar el control de asistencia de la empresa: mostrar a cada trabajador su historial,
mostrar los avisos de la empresa y permitir a la empresa revisar las entradas y salidas. No vendemos
ni compartimos los datos con terceros, ni los usamos para publicidad.</p>

<h2>Cuánto tiempo los conservamos</h2>
<ul>
<li>Las fotografías de los registros: %1 días; después se borran automáticamente.</li>
<li>Los registros de asistencia (sin fotografía): %2 días; después se borran automáticamente.</li>
<li>Los intentos fallidos de contraseña: un día.</li>
<li>La constancia de qué avisos vio cada trabajador: siete días.</li>
<li>Los datos de trabajadores, sucursales y empresas: mientras la empresa use el servicio.</li>
</ul>

<h2>Tus derechos</h2>
<p>Puedes pedir a tu empresa el acceso a tus datos, su rectificación o su cancelación, y oponerte a
su uso. La empresa puede consultar tus registros y darte de baja en el servicio, lo que borra tus
datos y tus registros.</p>
</body>
</html>
)");
    // arg fills the lowest-numbered marker first, so photoRetentionDays replaces %1 and
    // recordRetentionDays replaces %2; swapping the two calls would swap the periods the page
    // states. The reply is status 200 with an HTML content type.
    return {200, QByteArrayLiteral("text/html; charset=utf-8"),
            page.arg(m_settings.photoRetentionDays).arg(m_settings.recordRetentionDays).toUtf8()};
}

} // namespace server
