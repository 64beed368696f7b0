"""The plain web peer: /<any>/<token>/<behaviour>/<page>. The page
"landing.php" always answers 200 with "landed"; any other page behaves as the
behaviour says:

  ok            200 "uploaded"
  status404     404 Not Found
  redirect301   301, redirect302 302, redirect303 303 to "landing.php?from=<n>"
  redirect302abs  302 to the landing page's absolute URL
  refresh       200 with "Refresh: 0; URL=landing.php"
  loop          302 to the same page, for ever
  big           200 with a body of 9 MiB
  proxyauth     407 until a Proxy-Authorization header comes, then 200
  echo          200 with the page the "html" parameter holds
"""

BIG_BODY_LENGTH = 9 * 1024 * 1024


def serve(request):
    segments = request.segments
    behaviour = segments[2] if len(segments) > 3 else "ok"
    if request.page == "landing.php":
        request.page_reply("landed")
    elif behaviour in ("redirect301", "redirect302", "redirect303"):
        status = int(behaviour[-3:])
        request.redirect(f"landing.php?from={status}", status)
    elif behaviour == "redirect302abs":
        host = request.headers.get("Host")
        folder = "/".join(segments[:-1])
        request.redirect(f"http://{host}/{folder}/landing.php?from=abs")
    elif behaviour == "refresh":
        request.send(200, "<html><body>wait</body></html>", [("Refresh", "0; URL=landing.php")])
    elif behaviour == "loop":
        request.redirect(request.page)
    elif behaviour == "status404":
        request.send(404, "<html><body>no such page</body></html>", reason="Not Found")
    elif behaviour == "big":
        handler = request.handler
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html")
        handler.send_header("Content-Length", str(BIG_BODY_LENGTH))
        handler.end_headers()
        block = b"x" * 65536
        for _ in range(BIG_BODY_LENGTH // len(block)):
            try:
                handler.wfile.write(block)
            except OSError:
                return
    elif behaviour == "proxyauth" and request.headers.get("Proxy-Authorization") is None:
        request.send(407, "<html><body>proxy login</body></html>",
                     [("Proxy-Authenticate", 'Basic realm="kestrelvane-test"')], reason="Proxy Authentication Required")
    elif behaviour == "echo":
        request.send(200, request.parameter("html", ""))
    else:
        request.page_reply("uploaded")
