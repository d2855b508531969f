<a href="<!link>">go</a> <img src=x alt="<!alt.raw>">
