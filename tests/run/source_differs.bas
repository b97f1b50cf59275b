! --source refuses a script that does not compile to the image (status 2).
x = 1
