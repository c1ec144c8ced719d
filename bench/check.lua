-- Worker checks (confirmar_trabajador.php) with valid passwords, as a kiosk at branch 1 sends them.
package.path = os.getenv("CHECADOR_BENCH_DIR") .. "/?.lua;" .. package.path
local c = require("common")

setup = c.setup
done = c.done
response = c.check_reply("1##")

function request()
   local i = c.next_index()
   local body = "trabajador=clave" .. i .. "&empresa=" .. c.urlencode(c.account) .. "&sucursal=1&configuracion=1"
   return wrk.format("POST", "/relvanateam/php/confirmar_trabajador.php",
      {["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8"}, body)
end
