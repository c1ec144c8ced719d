-- Registrations without photo (subir_media.php, form encoded), mode 2 at branch 2 with a position.
package.path = os.getenv("CHECADOR_BENCH_DIR") .. "/?.lua;" .. package.path
local c = require("common")

setup = c.setup
done = c.done
response = c.check_reply("1")

function request()
   local i, kind = c.next_index()
   local body = "value1=" .. c.urlencode(c.account) .. "&value2=19.4326&value3=-99.1332&value4=" .. kind ..
      "&value5=&value6=clave" .. i .. "&value7=2&value8=2"
   return wrk.format("POST", "/relvanateam/php/subir_media.php",
      {["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8"}, body)
end
