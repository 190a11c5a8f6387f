#pragma once
// What a site file includes: the user agents the sites expect and URL pieces (url.h), one
// parse's session (session.h), failures, routes and the extractors' base (routes.h), JSON read by
// path (json_paths.h) and HTML read by simple selectors (html.h). Everything returns values;
// nothing throws.

#include "service/sites/html.h"
#include "service/sites/json_paths.h"
#include "service/sites/routes.h"
#include "service/sites/session.h"
#include "service/sites/url.h"
