-- Registrations with a photo (subir_media.php, multipart), mode 1 at branch 1.
package.path = os.getenv("CHECADOR_BENCH_DIR") .. "/?.lua;" .. package.path
local c = require("common")

setup = c.setup
done = c.done
response = c.check_reply("1")

local file = io.open(os.getenv("CHECADOR_PHOTO"), "rb")
local photo = file:read("*a")
file:close()
local boundary = "----checadorbench7d93a1"

local function part(name, value)
   return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name .. "\"\r\n\r\n" .. value .. "\r\n"
end

function request()
   local i, kind = c.next_index()
   local body = part("value1", c.account) .. part("value2", "19.4326") .. part("value3", "-99.1332") ..
      part("value4", kind) .. part("value5", "") .. part("value6", "clave" .. i) .. part("value7", "1") ..
      part("value8", "1") ..
      "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"captura.png\"\r\n" ..
      "Content-Type: application/octet-stream\r\n\r\n" .. photo .. "\r\n--" .. boundary .. "--\r\n"
   return wrk.format("POST", "/relvanateam/php/subir_media.php",
      {["Content-Type"] = "multipart/form-data; boundary=" .. boundary}, body)
end
